/*
 * Hands the command line to app::run, whose result becomes the exit status.
 */
#include "app/run_server.hpp"

int main(int argc, char** argv) { return kestrova::app::run(argc, argv); }

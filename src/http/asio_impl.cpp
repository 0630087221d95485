// Asio is compiled once, here (separate compilation keeps the other files light).
#include <boost/asio/impl/src.hpp>

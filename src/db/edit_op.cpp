#include "db/edit_op.hpp"

#include "record/engine.hpp"

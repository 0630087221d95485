#include "db/edit/edit_op.hpp"

#include "record/engine.hpp"

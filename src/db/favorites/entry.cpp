/*
 * Invokes the two engine macros for reading and writing FavoriteEntry.
 */
#include "db/favorites/entry.hpp"

#include "record/engine.hpp"

KESTROVA_RECORD_READER(kestrova::db::favorites::FavoriteEntry)
KESTROVA_RECORD_WRITER(kestrova::db::favorites::FavoriteEntry)

/*
 * Invokes the record writer macro for an entry and a list.
 */
#include "directories/directory_entry.hpp"

#include <vector>

#include "record/engine.hpp"

KESTROVA_RECORD_WRITER(kestrova::directories::DirectoryEntry)
KESTROVA_RECORD_WRITER(std::vector<kestrova::directories::DirectoryEntry>)

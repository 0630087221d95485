#pragma once

#include <chrono>
#include <string>

namespace kestrova::http {

// IMF-fixdate of the Date header, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::system_clock::time_point when);

// The current time as http_date, formatted at most once a second per thread.
const std::string& http_date_now();

}  // namespace kestrova::http

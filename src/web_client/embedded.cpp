#include "web_client/web_client.hpp"

namespace kestrova::web_client {

// Kept apart from the handler itself: only the server executable links the
// generated table, and tests build handlers over tables of their own.
http::Handler handler() { return handler(embedded_assets()); }

}  // namespace kestrova::web_client

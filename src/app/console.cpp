/*
 * Writes the start-up texts for a person at the terminal to the stream the caller passes. Each
 * text ends with a flush, so that it shows at once even when the stream is buffered.
 */
#include "app/console.hpp"

#include <ostream>

#include "app/bind.hpp"
#include "app/service.hpp"

namespace kestrova::app {

void print_start_banner(std::ostream& out, std::string_view host, std::uint16_t port) {
    out << "Server running on http://" << address_text(host, port) << "\n" << std::flush;
}

void print_logon_task_tip(std::ostream& out, const std::filesystem::path& program) {
    out << "\n"
        << "Tip: closing this terminal will stop the server.\n"
        << "To keep it running in the background (auto-starts on logon):\n"
        << program.string() << " --install-service\n"
        << "Backend on this platform: " << service::backend_label << ". Remove later with `" << program.string()
        << " --uninstall-service`.\n"
        << "\n"
        << std::flush;
}

}  // namespace kestrova::app

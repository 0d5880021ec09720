// Fuzzes the reading of the engine's progress output: the input is fed to the line scanner in two
// pieces (split where its first byte says), as standard error arrives, and each of its lines is
// read as a JSON progress event and as a denoising line. Nothing may crash, and no update counts
// further than its total.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quorvane/progress.hpp"

namespace {

void check(const std::optional<node::quorvane::JobProgressUpdate>& update) {
    if (update && (update->total == 0 || update->current > update->total))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace q = node::quorvane;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    q::ProgressLineScanner scanner;
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    scanner.push_chunk(bytes.substr(0, split), nullptr);
    scanner.push_chunk(bytes.substr(split), nullptr);

    std::string_view rest = bytes;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\n\r");
        const std::string_view line = rest.substr(0, end);
        if (auto event = q::parse_progress_json_event(line))
            check(event->update);
        check(q::denoising_update_for_line(line));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return 0;
}

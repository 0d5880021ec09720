// Fuzzes the reading of the engine's status and model list answers: any text must give a model
// list (or none) without crashing; a model list's ids are unique and never blank, and live
// transcription is advertised only in the one form the node speaks.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "quorvane/inventory_parse.hpp"

namespace {

void check_unique(const std::vector<node::quorvane::InstalledModel>& models) {
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (node::core::is_blank(models[i].id))
            std::abort();
        for (std::size_t j = 0; j < i; ++j) {
            if (models[j].id == models[i].id)
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace q = node::quorvane;
    // The engine's output reaches these readers decoded and trimmed.
    const std::string decoded =
        node::core::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string_view text = node::core::trim(decoded);

    (void)q::decode_status_inventory(text);
    check_unique(q::parse_model_list_inventory(text));
    if (auto listed = q::model_list_inventory(text))
        check_unique(*listed);
    (void)q::parse_status_capability_models(text);
    (void)q::parse_model_list_capability_models(text);
    if (auto asr = q::parse_asr_streaming_capabilities(text)) {
        if (asr->protocols != std::vector<std::uint32_t>{q::asr_streaming_protocol})
            std::abort();
    }
    return 0;
}

#pragma once
// Reading the engine's answers into model lists, without running anything. Each function takes
// the engine's output already decoded (invalid UTF-8 replaced) and trimmed.
//
// Unique-list rule: a text (or a model, by its id) is appended unless it is blank after trimming
// or exactly the same text is already there; the value is kept as given, untrimmed. The first
// occurrence wins and the list keeps the order of first appearance. `UniqueList` builds such a
// list; engine lists run to tens of thousands of models, so the texts taken are kept in a set
// beside the list and an append costs the same however long the list has grown.

#include "protocol/node_records.hpp"
#include "quorvane/detail/inventory_records.hpp"

#include <boost/unordered/unordered_flat_set.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace node::quorvane {

// Models whose id starts with one of these, or whose category is one of these, are advertised.
inline constexpr std::string_view capability_model_prefixes[] = {"image-", "text-chat-", "music-",
                                                                 "video-"};
inline constexpr std::string_view capability_categories[] = {"image", "text-chat", "music",
                                                             "video"};
// The one live transcription protocol and input format the node speaks.
inline constexpr std::uint32_t asr_streaming_protocol = 1;
inline constexpr std::string_view asr_streaming_input_format = "pcm-s16le/16000/mono";

// `T` is a text or an `InstalledModel`, whose key is its id. The set holds positions in the list
// and compares the keys found there, so no key is copied.
template <typename T>
class UniqueList {
public:
    // Room for `expected` items, so that a long list is not rehashed on its way.
    explicit UniqueList(std::size_t expected = 0);
    UniqueList(const UniqueList&) = delete;
    UniqueList& operator=(const UniqueList&) = delete;

    void push(T item);
    std::vector<T> take() &&;

private:
    struct KeyHash {
        const std::vector<T>* items;
        std::size_t operator()(std::size_t at) const;
    };
    struct KeyEqual {
        const std::vector<T>* items;
        bool operator()(std::size_t a, std::size_t b) const;
    };

    std::vector<T> items_;
    boost::unordered_flat_set<std::size_t, KeyHash, KeyEqual> taken_;
};
extern template class UniqueList<std::string>;
extern template class UniqueList<InstalledModel>;

std::vector<std::string> installed_model_ids(const std::vector<InstalledModel>& models);

// The installed models of a "status --json" text; none when the text is not a status object.
std::optional<std::vector<InstalledModel>> decode_status_inventory(std::string_view text);

// The installed rows of a "model list" text, in order, ids unique:
//   "- id ..." (any number of leading dashes, but not "---")  -> id, no category
//   "id category installed ..."                                 -> id with category
// Everything else (headers, separators, models not installed) is skipped.
std::vector<InstalledModel> parse_model_list_inventory(std::string_view text);

// The rows of a model list; an empty list when there are none but the table header is there (the
// engine has no models); none when the text is no model list at all.
std::optional<std::vector<InstalledModel>> model_list_inventory(std::string_view text);

// The configured ids, trimmed, that name a capability model family.
std::vector<std::string> configured_capability_models(const std::vector<std::string>& configured);
// The installed models of a capability category, or without category but with a capability id
// prefix; ids unchanged.
std::vector<std::string> installed_capability_model_ids(const std::vector<InstalledModel>& models);
std::vector<std::string> parse_status_capability_models(std::string_view text);
std::vector<std::string> parse_model_list_capability_models(std::string_view text);

// Live transcription support as the node advertises it: only protocol 1 with 16 kHz mono 16-bit
// PCM, one session, and only when the status lists both. Other protocols or formats the engine
// lists are not passed on.
std::optional<protocol::AsrStreamingCapabilities> parse_asr_streaming_capabilities(
    std::string_view text);

}  // namespace node::quorvane

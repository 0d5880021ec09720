/*
 * Reads the engine's two kinds of answer, a JSON status and a plain text table, into the same
 * model records, and filters those down to the ids worth advertising. Table text is cut into
 * trimmed lines, then into words, and each line either yields a row or is dropped. Results pass
 * through a list that refuses blanks and repeats, except the status models, which are handed on as
 * decoded. An absent result means the text could not be used, while an empty one is a real answer,
 * and callers rely on that difference to decide whether to ask the engine another way.
 */
#include "quorvane/inventory_parse.hpp"

#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace node::quorvane {

namespace {

bool has_capability_prefix(std::string_view id) {
    return std::any_of(std::begin(capability_model_prefixes), std::end(capability_model_prefixes),
                       [id](std::string_view prefix) { return id.starts_with(prefix); });
}

bool is_capability_category(std::string_view category) {
    return std::any_of(std::begin(capability_categories), std::end(capability_categories),
                       [category](std::string_view word) { return category == word; });
}

// The length of the white space character at the front of `text`, or 0 when it starts with
// anything else. Engine text has been decoded already, so only well-formed sequences occur; a
// byte that is not one never counts as white space.
std::size_t leading_space_length(std::string_view text) {
    // The text must not be empty, since its first byte is read unconditionally; the word splitter
    // calls this only while bytes remain.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(0);
    // The lead byte gives the length of the sequence. A continuation byte (0x80 to 0xBF) gets 0,
    // so the splitter can step through a longer character byte by byte without mistaking its tail
    // for a space.
    std::size_t width = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 0;
    if (width == 0 || width > text.size())
        return 0;
    // The mask keeps the payload bits of the lead byte. For the ideographic space E3 80 80 the
    // width is 3 and the mask 0x0F, leaving 3; the two following bytes add six zero bits each,
    // which gives 0x3000.
    char32_t value = width == 1 ? lead : lead & (0x7F >> width);
    for (std::size_t k = 1; k < width; ++k) {
        if ((byte(k) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(k) & 0x3F);
    }
    return core::is_unicode_whitespace(value) ? width : 0;
}

// The words of a line, split at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view line) {
    // The words are views into the line, so they must not outlive its text. `start` is npos
    // between words, which is how runs of spaces produce no empty words.
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < line.size()) {
        std::size_t space = leading_space_length(line.substr(pos));
        if (space > 0) {
            if (start != std::string_view::npos)
                words.push_back(line.substr(start, pos - start));
            start = std::string_view::npos;
            pos += space;
        } else {
            if (start == std::string_view::npos)
                start = pos;
            ++pos;
        }
    }
    if (start != std::string_view::npos)
        words.push_back(line.substr(start));
    return words;
}

// The lines of a text, each trimmed, empty ones left out. A "\r" before "\n" goes with the
// trimming.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline empties the text and so ends the loop; adding 1 to npos
        // would wrap to 0 and read the same line for ever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = core::trim(line);
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

std::optional<InstalledModel> model_list_row(std::string_view line) {
    // A bulleted row has no category, and whatever follows its first word is ignored: "- abc 3 GB"
    // gives "abc". A line of dashes alone, "-" or "--", leaves no words and is no row.
    if (line.starts_with("-") && !line.starts_with("---")) {
        std::size_t first = line.find_first_not_of('-');
        auto words =
            split_words(first == std::string_view::npos ? std::string_view() : line.substr(first));
        if (words.empty())
            return std::nullopt;
        return InstalledModel{std::string(words[0]), std::nullopt};
    }
    auto words = split_words(line);
    // The third word must match exactly. "abc image installed" is a row, whereas "abc image not
    // installed" has "not" in that place and is skipped.
    if (words.size() >= 3 && words[2] == "installed") {
        return InstalledModel{std::string(words[0]), std::string(words[1])};
    }
    return std::nullopt;
}

bool is_model_list_header(std::string_view line) {
    return line.size() >= 2 && line.starts_with("ID") &&
           line.find("Category") != std::string_view::npos &&
           line.find("Status") != std::string_view::npos;
}

// The text a unique list compares.
const std::string& unique_key(const std::string& text) {
    // Both overloads have to stand before the templates below: argument-dependent lookup does not
    // search this unnamed namespace, so only overloads visible at the templates' definition are
    // found.
    return text;
}
const std::string& unique_key(const InstalledModel& model) {
    return model.id;
}

}  // namespace

template <typename T>
std::size_t UniqueList<T>::KeyHash::operator()(std::size_t at) const {
    return std::hash<std::string_view>()(unique_key((*items)[at]));
}

template <typename T>
bool UniqueList<T>::KeyEqual::operator()(std::size_t a, std::size_t b) const {
    return unique_key((*items)[a]) == unique_key((*items)[b]);
}

// The hash and equality objects keep the address of `items_`, not of its elements, so growth of
// the vector does no harm. Copying the list would leave the copy's set looking at the original's
// items, hence the deleted copy operations.
template <typename T>
UniqueList<T>::UniqueList(std::size_t expected) : taken_(0, KeyHash{&items_}, KeyEqual{&items_}) {
    items_.reserve(expected);
    taken_.reserve(expected);
}

// The item goes to the end of the list first, so that the set can look at its key there; it
// leaves again when the key was taken before.
template <typename T>
void UniqueList<T>::push(T item) {
    if (core::is_blank(unique_key(item)))
        return;
    items_.push_back(std::move(item));
    // With [a, b] in the list, pushing "a" puts it at position 2; the set finds the equal key at
    // position 0 and refuses, and the pop restores the length to 2. The position removed was never
    // stored, so the set holds no stale entry.
    if (!taken_.insert(items_.size() - 1).second)
        items_.pop_back();
}

template <typename T>
std::vector<T> UniqueList<T>::take() && {
    // The set's positions refer to items about to be moved away, so it is emptied first.
    taken_.clear();
    return std::move(items_);
}

// The member definitions live here and not in the header, so a list of another type needs its own
// instantiation here and a matching `unique_key`.
template class UniqueList<std::string>;
template class UniqueList<InstalledModel>;

std::vector<std::string> installed_model_ids(const std::vector<InstalledModel>& models) {
    UniqueList<std::string> ids(models.size());
    for (const auto& model : models)
        ids.push(model.id);
    return std::move(ids).take();
}

std::optional<std::vector<InstalledModel>> decode_status_inventory(std::string_view text) {
    auto status = core::json::read_text<QuorVaneStatus>(text);
    if (!status.ok())
        return std::nullopt;
    // A status with no models gives an empty list, not an absent one, so the inventory lookup
    // accepts it and does not go on to the model list.
    return std::move(status->installedModels);
}

std::vector<InstalledModel> parse_model_list_inventory(std::string_view text) {
    auto lines = trimmed_lines(text);
    UniqueList<InstalledModel> models(lines.size());
    for (std::string_view line : lines) {
        if (auto row = model_list_row(line))
            models.push(std::move(*row));
    }
    return std::move(models).take();
}

std::optional<std::vector<InstalledModel>> model_list_inventory(std::string_view text) {
    auto models = parse_model_list_inventory(text);
    if (!models.empty())
        return models;
    auto lines = trimmed_lines(text);
    // The header is searched for only when no row was found, so a table with rows counts even if
    // its header is missing or worded differently.
    if (std::any_of(lines.begin(), lines.end(), is_model_list_header))
        return models;
    return std::nullopt;
}

std::vector<std::string> configured_capability_models(const std::vector<std::string>& configured) {
    UniqueList<std::string> out;
    for (const auto& id : configured) {
        // Trimming comes before both the prefix test and the push, so " image-a" and "image-a"
        // count as the same id.
        std::string_view trimmed = core::trim(id);
        if (has_capability_prefix(trimmed))
            out.push(std::string(trimmed));
    }
    return std::move(out).take();
}

std::vector<std::string> installed_capability_model_ids(const std::vector<InstalledModel>& models) {
    UniqueList<std::string> out;
    for (const auto& model : models) {
        // A category, when present, decides alone: an id "image-a" with category "asr" is left
        // out, and an id without a known prefix is taken if its category is "image".
        bool taken = model.category ? is_capability_category(*model.category)
                                    : has_capability_prefix(model.id);
        if (taken)
            out.push(model.id);
    }
    return std::move(out).take();
}

std::vector<std::string> parse_status_capability_models(std::string_view text) {
    auto models = decode_status_inventory(text);
    // An unreadable status and one without capability models look alike to the caller, which turns
    // to the model list in either case.
    if (!models)
        return {};
    return installed_capability_model_ids(*models);
}

std::vector<std::string> parse_model_list_capability_models(std::string_view text) {
    return installed_capability_model_ids(parse_model_list_inventory(text));
}

std::optional<protocol::AsrStreamingCapabilities> parse_asr_streaming_capabilities(
    std::string_view text) {
    auto status = core::json::read_text<QuorVaneStatus>(text);
    if (!status.ok() || !status->capabilities)
        return std::nullopt;
    const auto& caps = *status->capabilities;
    bool protocol_listed =
        std::find(caps.asrStreamingProtocols.begin(), caps.asrStreamingProtocols.end(),
                  asr_streaming_protocol) != caps.asrStreamingProtocols.end();
    bool format_listed =
        std::find(caps.asrStreamingInputFormats.begin(), caps.asrStreamingInputFormats.end(),
                  asr_streaming_input_format) != caps.asrStreamingInputFormats.end();
    if (!protocol_listed || !format_listed)
        return std::nullopt;
    // The answer is built from the node's own constants, not from the engine's lists: protocols
    // [1, 2] come out as [1].
    return protocol::AsrStreamingCapabilities{
        {asr_streaming_protocol}, {std::string(asr_streaming_input_format)}, 1};
}

}  // namespace node::quorvane

// Chat, embeddings and whole-file transcription. Each body is one runner call whose outcome,
// success or failure, becomes exactly one reply of the kind; the error replies carry the failure's
// own message without its causes.

#include "agent/detail/request_kinds.hpp"

#include "net/http_url.hpp"

#include <string>
#include <utility>

namespace node::agent {

namespace {

namespace to_relay = protocol::to_relay;
namespace server = protocol::server;
using boost::asio::awaitable;

// The engine stands in for a model of its own in the console's view of a transcription.
constexpr const char* transcription_model = "quor.vane speech transcribe";

Reply chat_failure(const std::string& chat_id, std::string error) {
    return Reply{to_relay::ChatError{chat_id, std::move(error)}, false};
}

Reply embed_failure(const server::EmbedRequest& embed, std::string error) {
    return Reply{to_relay::EmbedError{embed.embed_id, embed.owner_user_id, std::move(error)},
                 false};
}

Reply asr_failure(const server::AsrRequest& asr, std::string error) {
    return Reply{to_relay::AsrError{asr.asr_id, asr.owner_user_id, std::move(error)}, false};
}

awaitable<Reply> run_chat(SharedRunners runners, server::ChatRequest chat) {
    auto text = co_await runners->chat_text(std::move(chat.request));
    if (!text)
        co_return chat_failure(chat.chat_id, text.error().message());
    // The engine reports no token count, so none is sent.
    co_return Reply{to_relay::ChatResponse{chat.chat_id, std::move(*text), std::nullopt}, true};
}

awaitable<Reply> run_embed(SharedRunners runners, server::EmbedRequest embed) {
    auto output = co_await runners->embed_texts(embed.request);
    if (!output)
        co_return embed_failure(embed, output.error().message());
    co_return Reply{
        to_relay::EmbedResponse{embed.embed_id, embed.owner_user_id, std::move(output->model),
                                output->dimensions, std::move(output->data)},
        true};
}

awaitable<Reply> run_asr(SharedRunners runners, server::AsrRequest asr) {
    auto output = co_await runners->transcribe_speech(asr.asr_id, asr.request);
    if (!output)
        co_return asr_failure(asr, output.error().message());
    co_return Reply{to_relay::AsrResponse{asr.asr_id, asr.owner_user_id, std::move(output->text),
                                          std::move(output->language), output->duration_seconds,
                                          std::move(output->token_alignments),
                                          std::move(output->sentence_alignments)},
                    true};
}

}  // namespace

GatedRequest chat_request(const ConnectionContext&, SharedRunners runners,
                          server::ChatRequest chat) {
    const auto& messages = chat.request.messages;
    JobStart start{chat.chat_id, "text", chat.client_id,
                   messages.empty() ? std::string() : messages.back().content, chat.request.model};
    GatedBody body;
    body.failure = [id = chat.chat_id](std::string error) {
        return chat_failure(id, std::move(error));
    };
    body.run = [runners = std::move(runners), chat = std::move(chat)]() {
        return run_chat(runners, chat);
    };
    return GatedRequest{std::move(start), std::move(body)};
}

GatedRequest embed_request(const ConnectionContext&, SharedRunners runners,
                           server::EmbedRequest embed) {
    JobStart start{embed.embed_id, "embed", embed.client_id,
                   std::to_string(embed.request.texts.size()) + " text chunk(s)",
                   embed.request.model};
    GatedBody body;
    body.failure = [ids = server::EmbedRequest{embed.embed_id, {}, embed.owner_user_id, {}}](
                       std::string error) { return embed_failure(ids, std::move(error)); };
    body.run = [runners = std::move(runners), embed = std::move(embed)]() {
        return run_embed(runners, embed);
    };
    return GatedRequest{std::move(start), std::move(body)};
}

GatedRequest asr_request(const ConnectionContext&, SharedRunners runners, server::AsrRequest asr) {
    // The relay hands out signed audio URLs; the console sees the URL without the query, fragment
    // and user information that carry the signature.
    JobStart start{asr.asr_id, "asr", asr.client_id, net::url_for_messages(asr.request.audio_url),
                   std::string(transcription_model)};
    GatedBody body;
    body.failure = [ids = server::AsrRequest{asr.asr_id, {}, asr.owner_user_id, {}}](
                       std::string error) { return asr_failure(ids, std::move(error)); };
    body.run = [runners = std::move(runners), asr = std::move(asr)]() {
        return run_asr(runners, asr);
    };
    return GatedRequest{std::move(start), std::move(body)};
}

}  // namespace node::agent

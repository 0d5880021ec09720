#pragma once
// The answer to one command call from the page, and the types the window's bridge calls out with.

#include <functional>
#include <memory>
#include <string>

namespace node::ui {

// Copies share one call. The first answer wins and later ones are ignored. Callable from any
// thread: the answer is carried to the window's thread by whoever made the Reply. When the last
// copy goes away unanswered, the call fails with "command ended without a reply", so a lost reply
// never leaves the page waiting for ever.
class Reply {
public:
    // `deliver` is called exactly once, with (true, reply JSON text) or (false, error text), on the
    // thread that answers or drops the last copy.
    explicit Reply(std::function<void(bool ok, std::string text)> deliver);

    void ok(std::string json_text) const;
    void fail(std::string message) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Runs one page command. `args_json` is the JSON text of the argument object ("{}" when the page
// gave none). Answer through `reply`, now or later, from any thread.
using CommandHandler = std::function<void(std::string cmd, std::string args_json, Reply reply)>;

// Hands a task to another thread (the node's runtime), which runs it soon.
using Poster = std::function<void(std::function<void()>)>;

}  // namespace node::ui

// A small program on the window layer with the test page: the window tests start it as the second
// launch, and it shows the layer by hand (echo and fail commands, close-to-hide off).
#include "embedded/fixture_page.hpp"
#include "ui/application.hpp"

int main(int argc, char** argv) {
    node::ui::ApplicationOptions options;
    options.assets = &node::ui::embedded::fixture_page();
    options.commands = [](std::string cmd, std::string args, node::ui::Reply reply) {
        if (cmd == "echo")
            return reply.ok(std::move(args));
        if (cmd == "report")
            return reply.ok("null");
        reply.fail("unknown command " + cmd);
    };
    node::ui::Application app(std::move(options));
    return app.run(argc, argv);
}

// The node executable: everything lives in the library; the entry only hands over to it.
#include "shell/run.hpp"

int main() {
    return node::shell::run();
}

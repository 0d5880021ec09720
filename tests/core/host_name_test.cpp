#include "core/host_name.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <sched.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace node::core {
namespace {

// The name the stand-in reports.
std::string stand_in_name;

// Behaves as gethostname does on Linux: a length that leaves no room for the name and its NUL
// fails with ENAMETOOLONG instead of cutting the name short.
int stand_in_gethostname(char* buffer, std::size_t length) {
    if (length <= stand_in_name.size()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(buffer, stand_in_name.c_str(), stand_in_name.size() + 1);
    return 0;
}

int failing_gethostname(char*, std::size_t) {
    errno = EFAULT;
    return -1;
}

// Every name Linux allows is read whole, the longest (64 bytes) included; bytes are not judged.
TEST(HostNameTest, ReadsNamesUpToTheLinuxMaximum) {
    const std::string cases[] = {"a", "lab-7", std::string(63, 'h'), std::string(64, 'h'),
                                 "b\xFC"
                                 "ro"};
    for (const auto& name : cases) {
        stand_in_name = name;
        EXPECT_EQ(read_host_name(stand_in_gethostname), name) << name.size() << " bytes";
    }
}

// A failing call gives no name; without a stand-in the system's own name is read.
TEST(HostNameTest, FailureGivesNoNameAndTheDefaultReadsTheSystem) {
    EXPECT_EQ(read_host_name(failing_gethostname), std::nullopt);
    struct utsname uts {};
    ASSERT_EQ(::uname(&uts), 0);
    EXPECT_EQ(read_host_name(), std::string(uts.nodename));
}

// The real call with a 64-byte name, in a child with its own host name: a private UTS namespace,
// inside a user namespace of its own when the tests do not run as root.
TEST(HostNameTest, RealCallReadsALongestName) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int flags = ::geteuid() == 0 ? CLONE_NEWUTS : CLONE_NEWUSER | CLONE_NEWUTS;
        const std::string name(64, 'q');
        if (::unshare(flags) != 0 || ::sethostname(name.data(), name.size()) != 0)
            ::_exit(2);
        ::_exit(read_host_name() == name ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "this machine gives no private host name";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the 64-byte host name was not read";
}

}  // namespace
}  // namespace node::core

// Fuzzes the reading of the runtime record, "runtime/runtime.json", which another program or a
// damaged disk may have changed. The input is the file as it lies in a configuration folder.
// Loading never fails and never crashes: it gives either the empty record (never installed) or a
// record of our schema, and such a record saves in a form that loads back equal.

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "vistrel/detail/runtime_record.hpp"

namespace {

namespace fs = std::filesystem;
namespace v = node::vistrel;

struct ConfigFolder {
    ConfigFolder() {
        path = fs::temp_directory_path() / ("fuzz-runtime-" + std::to_string(::getpid()));
        fs::create_directories(path / node::config::runtime_folder_name);
    }
    ~ConfigFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ConfigFolder folder;
    const auto dirs = node::config::AppDirs::at(folder.path);
    const fs::path file = folder.path / node::config::runtime_folder_name / v::runtime_record_name;
    // A fresh file each time: truncating one in place makes the file system flush it on close,
    // which would slow every run to the disk's pace.
    std::error_code ignored;
    fs::remove(file, ignored);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    const v::RuntimeRecord record = v::load_runtime_record(dirs);
    if (record == v::RuntimeRecord{})
        return 0;
    if (record.schema != v::runtime_schema)
        std::abort();
    auto again = node::core::json::read_text<v::RuntimeRecord>(v::runtime_record_text(record));
    if (!again || !(*again == record))
        std::abort();
    return 0;
}

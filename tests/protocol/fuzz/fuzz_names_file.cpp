// The preset names file as any bytes: a preset-name reply rewrites it.  A
// file that cannot be used must be left exactly as it was; a rewritten file
// must read back as an object holding the new name, and never grow beyond
// the file limit.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "document.h"
#include "fuzz_support.h"
#include "preset_names_file.h"

namespace {

void require(bool holds)
{
    if (!holds)
        __builtin_trap();
}

std::string read_all(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::setup_once();
    const std::filesystem::path dir = std::filesystem::path(std::getenv("APPDATA")) / "Orvolo";
    const std::filesystem::path file = dir / "presetsnames.json";
    std::filesystem::create_directories(dir);
    const std::string before(reinterpret_cast<const char*>(data), size);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << before;
    const PresetNamesOnDisk read = read_preset_names_for_rewrite(file);
    store_preset_name(3, "3.Fuzz");
    const std::string after = read_all(file);
    if (read.state == PresetNamesOnDisk::State::Unusable) {
        require(after == before);
        return 0;
    }
    require(after.size() <= K_PRESET_NAMES_MAX_BYTES);
    const nlohmann::ordered_json doc = parse_json_bounded(after, K_PRESET_NAMES_MAX_BYTES);
    require(doc.is_object() && doc["presets"]["3"] == "3.Fuzz");
    return 0;
}

// Fuzzes the LAB archive reader and the extraction loop on real files: the
// input is written as an archive and extracted into a scratch directory.
// Inputs whose MCMP entries claim more output than fuzz_support.h allows are
// skipped, for run time alone.
//
// A plain model of the archive, written here from the file format, says
// which files must come of it and what each stored entry's file holds: the
// entry's bytes that the archive holds, nothing invented, the later of two
// entries of one name winning, except that an entry the archive holds in
// part only takes a name where no file stands yet, and one it holds nothing
// of takes none. Besides, the archive keeps every byte and nothing appears
// outside the target directory.
//
// The lowest bit of the header's byte 4, which extraction never reads,
// asks for -p: then "\" and "/" both separate folders, every folder a name
// needs is made below the target before its file, and the model keeps the
// tree that the entries make in table order: a folder where a later file
// must go, or a file where a later folder must go, costs the later entry.
#include "extract.h"
#include "fuzz_support.h"
#include "selection.h"
#include "windows_name.h"

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

std::filesystem::path scratch;

uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool leads_outside(const std::string& name)
{
    if (!name.empty() && (name[0] == '/' || name[0] == '\\'))
        return true;
    if (name.size() >= 2 && name[1] == ':')
        return true;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (name.compare(start, i - start, "..") == 0)
                return true;
            start = i + 1;
        }
    }
    return false;
}

// The file in the target directory that a contained name creates, if any:
// the target holds no directory, so only "." and empty components may stand
// before the file's own name, which must be a name of at most 255 bytes.
std::optional<std::string> file_in_target(const std::string& name)
{
    size_t start = 0;
    for (size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
        if (slash != start && name.compare(start, slash - start, ".") != 0)
            return std::nullopt;
    }
    std::string file = name.substr(start);
    if (file.empty() || file == "." || file.size() > 255)
        return std::nullopt;
    return file;
}

// With -p, the folders (each as its way from the target, "/" between the
// components) that a name leads through, made in this order, and the
// file's own way; nullopt when extraction refuses the name before making
// anything: no file name, or a folder that Windows cannot make. stops is
// set when a component is longer than 255 bytes: the folders before it
// are made, and nothing more.
struct tree_way {
    std::vector<std::string> folders;
    std::string file;
    bool stops = false;
};

std::optional<tree_way> way_in_tree(const std::string& name)
{
    tree_way way;
    std::string component;
    std::string at;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i != name.size() && name[i] != '/' && name[i] != '\\') {
            component += name[i];
            continue;
        }
        if (i == name.size()) {
            if (component.empty() || component == ".")
                return std::nullopt;
            way.stops = way.stops || component.size() > 255;
            way.file = at + component;
            return way;
        }
        if (!component.empty() && component != ".") {
            if (!windows_name_is_plain_file((component + "/").c_str()))
                return std::nullopt;
            if (component.size() > 255)
                way.stops = true;
            if (!way.stops)
                way.folders.push_back(at + component);
            at += component + "/";
        }
        component.clear();
    }
    return std::nullopt;
}

// What the extraction must leave in the target: the files by their ways,
// each with the stored entry's bytes or nothing known for an MCMP entry,
// whose rebuild is fuzz_mcmp's to check and whose file is there only when
// the container was not refused; and with -p the folders. certain is false
// when an entry's fate hangs on whether such a file is there.
struct expected_tree {
    std::map<std::string, std::optional<std::vector<uint8_t>>> files;
    std::set<std::string> folders;
    bool certain = true;
};

// With -p: the entry's folders made in order until one is a file, then its
// file's way, or nullopt when none is written (a folder stands there, or
// one on the way is a file).
std::optional<std::string> place_in_tree(expected_tree& tree, const tree_way& way)
{
    for (const std::string& folder : way.folders) {
        auto file = tree.files.find(folder);
        if (file != tree.files.end()) {
            tree.certain = tree.certain && file->second.has_value();
            return std::nullopt;
        }
        tree.folders.insert(folder);
    }
    if (way.stops || tree.folders.count(way.file) != 0)
        return std::nullopt;
    return way.file;
}

expected_tree expected_files(const uint8_t* data, size_t size, size_t prefix_length, bool make_folders)
{
    expected_tree tree;
    auto& files = tree.files;
    if (size < 16 || std::memcmp(data, "LABN", 4) != 0)
        return tree;
    const uint64_t entry_count = le32(data + 8);
    const uint64_t names_size = le32(data + 12);
    if (16 + 16 * entry_count + names_size > size)
        return tree;
    const uint8_t* names = data + 16 + 16 * entry_count;
    uint64_t terminated = names_size;
    while (terminated != 0 && names[terminated - 1] != 0)
        --terminated;
    for (uint64_t i = 0; i < entry_count; ++i) {
        const uint8_t* record = data + 16 + 16 * i;
        const uint64_t name_offset = le32(record);
        const uint64_t data_offset = le32(record + 4);
        const uint64_t entry_size = le32(record + 8);
        if (name_offset >= terminated)
            continue;
        const std::string name(reinterpret_cast<const char*>(names + name_offset));
        if (name.size() > 259 || leads_outside(name) || prefix_length + name.size() > 259)
            continue;
        const std::optional<tree_way> way = make_folders ? way_in_tree(name) : std::nullopt;
        if (make_folders && !way)
            continue;
        std::optional<std::string> file = make_folders ? way->file : file_in_target(name);
        if (!file)
            continue;
        // An entry wholly past the end makes nothing; one cut short leaves
        // a file that stands (or may stand) as it is.
        const uint64_t begin = data_offset < size ? data_offset : size;
        const uint64_t end = data_offset + entry_size < size ? data_offset + entry_size : size;
        if (end - begin != entry_size && begin == end)
            continue;
        if (make_folders && !(file = place_in_tree(tree, *way)))
            continue;
        if (end - begin != entry_size && files.count(*file) != 0)
            continue;
        // Only an entry that holds a whole 6-byte head can be a container.
        if (entry_size >= 6 && data_offset + 4 <= size && std::memcmp(data + data_offset, "MCMP", 4) == 0) {
            files[*file] = std::nullopt;
            continue;
        }
        files[*file] = std::vector<uint8_t>(data + begin, data + end);
    }
    return tree;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    scratch = fuzz_scratch_setup("fuzz-lab");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (fuzz_claimed_mcmp_output(data, size) > FUZZ_CLAIMED_OUTPUT_LIMIT)
        return 0;
    std::filesystem::path archive = scratch / "archive.lab";
    std::filesystem::path out = scratch / "out";
    if (!fuzz_write_file(archive, data, size))
        return 0;

    char prefix[PATH_BUFFER_SIZE] = {};
    entry_selection every_entry{};
    const bool make_folders = size > 4 && (data[4] & 1) != 0;
    if (prepare_target(out.c_str(), prefix, true))
        extract_archive(archive.c_str(), prefix, every_entry, entry_output::files, make_folders);

    // The archive keeps every byte, and nothing may appear beside it and
    // the target directory.
    fuzz_check(fuzz_read_file(archive) == std::vector<uint8_t>(data, data + size));
    for (const auto& entry : std::filesystem::directory_iterator(scratch))
        fuzz_check(entry.path() == archive || entry.path() == out);

    // The target holds exactly the files of the model: every stored one
    // with its bytes, and nothing else. A file of an MCMP entry may be
    // missing, since a container that is refused leaves no file of its own.
    const expected_tree tree = expected_files(data, size, std::strlen(prefix), make_folders);
    size_t stored_found = 0;
    size_t folders_found = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
        const std::string way = std::filesystem::relative(entry.path(), out).generic_string();
        if (entry.is_directory() && !entry.is_symlink()) {
            fuzz_check(!tree.certain || tree.folders.count(way) != 0);
            ++folders_found;
            continue;
        }
        auto expected = tree.files.find(way);
        fuzz_check(entry.is_regular_file() && !entry.is_symlink());
        fuzz_check(!tree.certain || expected != tree.files.end());
        if (tree.certain && expected->second) {
            fuzz_check(fuzz_read_file(entry.path()) == *expected->second);
            ++stored_found;
        }
    }
    size_t stored = 0;
    for (const auto& file : tree.files)
        stored += file.second ? 1 : 0;
    fuzz_check(!tree.certain || (stored_found == stored && folders_found == tree.folders.size()));
    std::filesystem::remove_all(out);
    platform_release_directories();
    return 0;
}

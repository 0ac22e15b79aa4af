// A fresh directory for one test, removed with everything in it afterwards.
#ifndef ZVKPACK_TESTS_SCRATCH_DIR_H
#define ZVKPACK_TESTS_SCRATCH_DIR_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdlib.h> // mkdtemp
#include <string>
#include <vector>

namespace zvkpack::testing {

class scratch_dir {
  public:
    scratch_dir() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "zvkpack-test-XXXXXX").string();
        // On failure the path stays empty and the permissions call below throws, so no test goes
        // on with names that would start at the root directory.
        path_ = mkdtemp(templ.data()) ? templ : std::string();
        // mkdtemp makes the directory 0700; this lets tools run as another user enter it.
        std::filesystem::permissions(path_, std::filesystem::perms(0755));
    }
    ~scratch_dir() {
        std::error_code ec;
        // Each entry is reached before the walk descends into it, so a directory a test left
        // without permissions is opened up in time to be listed and emptied.
        for (const auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would own the same path, and the first one destroyed would remove it from under the
    // other.
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::vector<std::uint8_t>& content) const {
        std::ofstream f(file(name), std::ios::binary);
        f.write(reinterpret_cast<const char*>(content.data()),
                static_cast<std::streamsize>(content.size()));
    }

    // A file of nbytes zero bytes that takes no disk space.
    bool write_sparse(const std::string& name, std::uintmax_t nbytes) const {
        { std::ofstream f(file(name), std::ios::binary); }
        // The stream above is closed by now; growing the empty file leaves a hole, and a refused
        // size gives false, not an exception.
        std::error_code ec;
        std::filesystem::resize_file(file(name), nbytes, ec);
        return !ec;
    }

    // A file that cannot be opened gives the same result as an empty one.
    std::vector<std::uint8_t> read(const std::string& name) const {
        std::ifstream f(file(name), std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
    }

    // Every entry's name and content ("<dir>" for directories).
    std::map<std::string, std::vector<std::uint8_t>> snapshot() const {
        // Keyed by name, so two snapshots compare equal whatever order the directory lists.
        std::map<std::string, std::vector<std::uint8_t>> entries;
        for (const auto& e : std::filesystem::directory_iterator(path_)) {
            const std::string name = e.path().filename().string();
            if (e.is_directory()) {
                const std::string marker = "<dir>";
                entries[name] = std::vector<std::uint8_t>(marker.begin(), marker.end());
            } else if (e.file_size() <= (64u << 20)) {
                entries[name] = read(name);
            } else {
                // Above 64 MiB only the size is kept, so a change that leaves the length alone
                // does not show here.
                const std::string marker = "<large " + std::to_string(e.file_size()) + ">";
                entries[name] = std::vector<std::uint8_t>(marker.begin(), marker.end());
            }
        }
        return entries;
    }

  private:
    std::string path_;
};

} // namespace zvkpack::testing

#endif

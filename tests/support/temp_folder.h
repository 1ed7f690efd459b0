// A temporary folder for one test, removed with everything in it afterwards. Paths are plain
// strings ending in '/', so a test joins a name with + as the program's own paths are joined.
#ifndef FOLVANE_TESTS_SUPPORT_TEMP_FOLDER_H
#define FOLVANE_TESTS_SUPPORT_TEMP_FOLDER_H

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "folvane-test-XXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr)
            throw std::runtime_error("cannot make a temporary folder from " + pattern);
        path_ = pattern + "/";
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }

    // Writes a file with exactly these bytes and this mode; returns its path.
    std::string Put(const std::string& name, const std::string& content, mode_t mode = 0644) const
    {
        std::string file = path_ + name;
        std::ofstream(file, std::ios::binary) << content;
        chmod(file.c_str(), mode);
        return file;
    }
    // The content of a file; empty for anything that is not a readable file.
    static std::string Read(const std::string& file)
    {
        if (!std::filesystem::is_regular_file(file))
            return std::string();
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The names in the folder, sorted; "." and ".." left out.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Removes everything in the folder, which stays.
    void Empty() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            std::filesystem::remove_all(entry.path());
    }

private:
    std::string path_;
};

#endif

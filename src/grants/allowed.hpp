#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/file_identity.hpp"

namespace vorn_lib {

// The path texts the learner picked or dropped during this run, each with the file it named when it
// was granted. Managed state; any thread. It only grows, is never saved, and compares texts byte for
// byte without normalising them. The mutex is held for one insertion, one lookup or one filter, never
// while the Core is called or the disk is asked.
class Allowed {
public:
    // Grants the texts, each for the file it names now; a text granted again follows the new choice.
    void insert_all(const std::vector<std::string>& paths);
    bool contains(const std::string& path) const;
    // The texts of the request that the set holds and that still name the file they were granted
    // for (or still name none), in the request's order, duplicates kept. A name re-pointed at another
    // file since is left out: confirming must not carry a grant over to a file nobody chose.
    std::vector<std::string> retain_granted(const std::vector<std::string>& paths) const;
    size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::optional<vorn::FileIdentity>> m_paths;
};

} // namespace vorn_lib

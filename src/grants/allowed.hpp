#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorn_lib {

// The path texts the learner picked or dropped during this run. Managed state; any thread. It only
// grows, is never saved, and compares texts byte for byte without normalising them. The mutex is held
// for one insertion, one lookup or one filter, never while the Core is called.
class Allowed {
public:
    void insert_all(const std::vector<std::string>& paths);
    bool contains(const std::string& path) const;
    // The texts of the request that the set holds, in the request's order, duplicates kept.
    std::vector<std::string> retain_granted(const std::vector<std::string>& paths) const;
    size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::unordered_set<std::string> m_paths;
};

} // namespace vorn_lib

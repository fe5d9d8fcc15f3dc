#include "grants/allowed.hpp"

namespace vorn_lib {

void Allowed::insert_all(const std::vector<std::string>& paths)
{
    std::lock_guard lock(m_mutex);
    for (const auto& path : paths)
        m_paths.insert(path);
}

bool Allowed::contains(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return m_paths.contains(path);
}

std::vector<std::string> Allowed::retain_granted(const std::vector<std::string>& paths) const
{
    std::vector<std::string> kept;
    std::lock_guard lock(m_mutex);
    for (const auto& path : paths) {
        if (m_paths.contains(path))
            kept.push_back(path);
    }
    return kept;
}

size_t Allowed::size() const
{
    std::lock_guard lock(m_mutex);
    return m_paths.size();
}

} // namespace vorn_lib

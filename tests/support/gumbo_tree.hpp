#pragma once
// The depth of a tree the HTML parser built, walked without recursion as the tree may be deep.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include <gumbo.h>

namespace vorn_test {

inline std::size_t tree_depth(const GumboNode* root)
{
    std::size_t deepest = 0;
    std::vector<std::pair<const GumboNode*, std::size_t>> pending { { root, 1 } };
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
            children = &node->v.element.children;
        else if (node->type == GUMBO_NODE_DOCUMENT)
            children = &node->v.document.children;
        for (unsigned index = 0; children && index < children->length; ++index)
            pending.push_back({ static_cast<const GumboNode*>(children->data[index]), depth + 1 });
    }
    return deepest;
}

} // namespace vorn_test

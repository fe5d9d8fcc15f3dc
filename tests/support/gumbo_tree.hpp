#pragma once
// The depth of a tree the HTML parser built, walked without recursion as the tree may be deep.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include <gumbo.h>

namespace vorn_test {

struct TreeShape {
    std::size_t deepest = 0;
    // The depths of all elements summed: about what the parser spent looking through its open elements.
    std::size_t summed_depth = 0;
};

inline TreeShape tree_shape(const GumboNode* root)
{
    TreeShape shape;
    std::vector<std::pair<const GumboNode*, std::size_t>> pending { { root, 1 } };
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        shape.deepest = std::max(shape.deepest, depth);
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            children = &node->v.element.children;
            shape.summed_depth += depth;
        } else if (node->type == GUMBO_NODE_DOCUMENT) {
            children = &node->v.document.children;
        }
        for (unsigned index = 0; children && index < children->length; ++index)
            pending.push_back({ static_cast<const GumboNode*>(children->data[index]), depth + 1 });
    }
    return shape;
}

inline std::size_t tree_depth(const GumboNode* root)
{
    return tree_shape(root).deepest;
}

} // namespace vorn_test

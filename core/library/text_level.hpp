#pragma once

#include <string>
#include <vector>

#include "kernel/core_error.hpp"

namespace vorn_core {

class Dictionary;

// A word of a text as the level estimate reads it.
struct TextWord {
    std::string lower;
    // Written with a capital and lower-case letters after it ("Meimei", not "I" or "OK").
    bool title = false;
    // First word of a sentence or line.
    bool sentence_start = false;
};

// The words of a text: how many there are, and at most a fixed number of them spread evenly through it.
struct TextWords {
    std::size_t count = 0;
    std::vector<TextWord> sample;
};

TextWords text_words(const std::string& text);

// CEFR level from how rare the words are (outside the 2,000 and the 5,000 most frequent) and how long
// the sentences, counting a contraction as its parts ("don't": do, not) and an inflected form as its base
// form; a name (a word written with a capital wherever it stands, inside a sentence or beside another
// such word: "Li Lei") is neither rare nor common. Without a dictionary, from the average word length.
CoreResult<std::string> estimate_level(Dictionary* dictionary, const std::vector<TextWord>& words);

} // namespace vorn_core

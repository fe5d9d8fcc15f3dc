/*
 * Reads flag and value pairs from the command line into build options, requires the CSV and output
 * paths, runs the dictionary build and prints the counts it returns. The exit status is 2 for bad
 * usage, 1 for a failed build and 0 on success.
 */
#include <cstdio>
#include <string>

#include "dictionary_builder.hpp"

// vorn-dict-build --csv ecdict.csv --out dict.db [--extras extras.jsonl] [--cedict cedict.json]
int main(int argc, char** argv)
{
    vorn_dict::BuildOptions options;
    // Arguments are taken two at a time, and a flag left at the end with no value is ignored: with
    // `--out` last, output_path stays empty and the usage message follows.
    for (int index = 1; index + 1 < argc; index += 2) {
        std::string name = argv[index];
        std::string value = argv[index + 1];
        if (name == "--csv")
            options.csv_path = value;
        else if (name == "--out")
            options.output_path = value;
        else if (name == "--extras")
            options.extras_path = value;
        else if (name == "--cedict")
            options.cedict_path = value;
        else {
            std::fprintf(stderr, "Error: 不认识的参数：%s\n", name.c_str());
            return 2;
        }
    }
    if (options.csv_path.empty() || options.output_path.empty()) {
        std::fprintf(stderr,
            "用法：vorn-dict-build --csv ecdict.csv --out dict.db [--extras extras.jsonl] [--cedict cedict.json]\n");
        return 2;
    }
    auto summary = vorn_dict::build_dictionary(options);
    if (!summary) {
        std::fprintf(stderr, "Error: %s\n", summary.error().c_str());
        return 1;
    }
    std::printf("dict.db: %lld entries, %lld lemma forms, %lld Chinese terms (%lld named by CC-CEDICT)\n",
        summary->entries, summary->lemmas, summary->chinese_terms, summary->named_terms);
    return 0;
}

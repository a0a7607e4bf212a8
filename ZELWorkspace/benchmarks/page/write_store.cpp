// Writes the benchmark's purchase-sheets store: write_store <file> <minimum bytes>.

#include "benchmarks/purchase_sheets_store.h"
#include "platform/file_writer.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <file> <minimum bytes>\n", argv[0]);
        return 2;
    }
    const auto text = zel::json::serialize(zel::benchmarks::purchaseSheetsStore(std::stoull(argv[2])));
    zel::files::writeAtomically(argv[1], *text);
    // Prints the size reached rather than the one asked for: sheets are added whole, so the text
    // can run past the minimum given on the command line.
    std::printf("%zu\n", text->size());
    return 0;
}

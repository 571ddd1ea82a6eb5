// The reference for the import: expat alone reading the file, `expat_read FILE`, through a
// buffer of the import's block size (8 KiB), with no handler. Exits 1 on an XML error.
#include <cstdio>
#include <memory>

#include <expat.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: expat_read FILE\n");
        return 2;
    }
    constexpr int BLOCK = 8192;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(argv[1], "rb"), &std::fclose);
    if (!file) return 1;
    XML_Parser parser = XML_ParserCreate(nullptr);
    bool ok = true;
    while (ok) {
        void* buffer = XML_GetBuffer(parser, BLOCK);
        const std::size_t n = std::fread(buffer, 1, BLOCK, file.get());
        ok = XML_ParseBuffer(parser, static_cast<int>(n), n == 0) == XML_STATUS_OK;
        if (n == 0) break;
    }
    XML_ParserFree(parser);
    return ok ? 0 : 1;
}

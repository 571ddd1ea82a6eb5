// The iTunes library XML: any bytes imported as a library file.
#include "library/itunes_import.h"
#include "library/plist.h"
#include "fuzz_support.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::as_text(data, size));
    (void)import_itunes_library_text(text, "/musique/iTunes Library.xml");
    (void)itunes_location(text);
    (void)parse_plist_integer(text);
    return 0;
}

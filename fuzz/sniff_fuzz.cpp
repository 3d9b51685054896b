// Sniffing and the lookup by name must accept any bytes: never crash, and the sniffed type is always
// the type of a row of the sniffing table or the type for unknown binary data.
//
// Largest meaningful input: sniffing looks at the first 512 bytes; the rest serves the lookup by name, whose
// names are file names.
//
// max_len: 65536
#include "web/files/content_type.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string_view type = web::sniff_content_type(input);
    bool known = type == web::kUnknownSniffType;
    for (const web::SniffSignature& sig : web::sniff_signatures())
        known = known || type == sig.type;
    if (!known || type.empty())
        std::abort();

    (void)web::type_by_name(input);
    (void)web::is_valid_media_type(input);
    return 0;
}

// Backup and slot files read back: any bytes give a document or a message,
// never a crash; a document read is written in file form and reads back the
// same.  The first byte also picks a file name to be read as a backup name.
#include <algorithm>
#include <cstdint>
#include <string>

#include "backup_store.h"
#include "document_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_support::setup_once();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The first line as a file name of the backups folder.
    const std::string name = bytes.substr(0, std::min<std::size_t>(bytes.find('\n'), 200));
    const BackupEntry entry = parse_backup_file_name(name);
    if (entry.recognised && backup_file_name(entry.time, entry.reason, entry.suffix) != name)
        __builtin_trap();
    const DocumentRead read = parse_document_bytes(bytes, "fuzz.json");
    if (read.ok()) {
        const DocumentRead again = parse_document_bytes(document_file_text(read.document), "again.json");
        if (!again.ok() || again.document != read.document)
            __builtin_trap();
    } else if (!read.document.is_null()) {
        __builtin_trap();
    }
    return 0;
}

// Memory of one save request from the page (a benchmark program, not a test):
// the page's `dump=` payload of 3.5 MB holding lists nested 62 deep, written
// as a configuration file.  Run under /usr/bin/time -v and compare the
// maximum resident set size:
//   bench_save_request            the file writer as the program uses it
//   bench_save_request --indent   the whole indented text built first (what
//                                 the writer did before it checked the size
//                                 while building)
#include <cstdio>
#include <cstring>
#include <string>

#include <QDir>
#include <QTemporaryDir>

#include "config_file.h"
#include "document.h"

namespace {

// {"context": [[[…[0]…]], …]} of about `bytes` bytes, each item 61 lists deep.
std::string nested_payload(std::size_t bytes)
{
    std::string item = "0";
    for (int level = 0; level < 61; ++level)
        item = "[" + item + "]";
    std::string text = "{\"context\": [";
    while (text.size() + item.size() + 3 < bytes) {
        text += item;
        text += ',';
    }
    text += item + "]}";
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool whole_text_first = argc > 1 && std::strcmp(argv[1], "--indent") == 0;
    const std::string payload = nested_payload(3500000);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("deep.json"));
    if (whole_text_first) {
        const ordered_json doc = parse_json_bounded(payload, K_FILE_MAX_BYTES);
        const std::string text = config_file_text(doc);
        std::printf("payload %zu bytes; indented text %zu bytes, refused after it was built\n", payload.size(),
                    text.size());
        return 0;
    }
    const ConfigWriteResult r = write_config_file(path, payload);
    std::printf("payload %zu bytes; written: %s; %s\n", payload.size(), r.ok ? "yes" : "no",
                r.error.toStdString().c_str());
    return 0;
}

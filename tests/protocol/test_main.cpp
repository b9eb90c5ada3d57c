// Main of the Qt-free test programs.  With ORVOLO_TEST_LOCALE=<name> every
// test runs under that locale, for the C library and as the global C++
// locale.  The program runs under the user's locale (Qt takes it from the
// environment at start), so a comma as decimal point must change nothing
// that is read from or written into documents, frames, files or logs.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <locale>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const char* name = std::getenv("ORVOLO_TEST_LOCALE");
    if (name && *name) {
        if (!std::setlocale(LC_ALL, name)) {
            std::fprintf(stderr, "test: locale %s is not available\n", name);
            return 2;
        }
        try {
            std::locale::global(std::locale(name));
        } catch (const std::exception&) {
            // This C++ library knows no named locales (MinGW): the C library's is set.
            std::setlocale(LC_ALL, name);
        }
        std::printf("test: locale %s, decimal point \"%s\"\n", name, std::localeconv()->decimal_point);
    }
    return RUN_ALL_TESTS();
}

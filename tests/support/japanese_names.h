// Host definition names as Japanese sites may have them, for the tests and the
// list check that hold the code page 932 order against lstrcmpiA.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace tvbase::test {

// A random name of Japanese sites: kana of both widths and both kinds, kanji,
// full-width Latin, the repeat and separate marks, invalid and cut-off
// double-byte characters, ASCII with hyphens and backslashes, "DEFAULT" in
// full and half width, repeats in another width or kana, and long names whose
// 24-byte cut falls inside a double-byte character.
inline std::string randomJapaneseName(std::mt19937& random,
                                      const std::vector<std::string>& earlier) {
    static const char* const pieces[] = {
        "\x82\xA0", "\x82\xA9", "\x82\xAA", "\x82\x9F", "\x83\x41", "\x83\x4A", "\x83\x4B",
        "\x83\x40", "\xB1",     "\xB6",     "\xB6\xDE", "\xA7",     "\x81\x5B", "\xB0",
        "\x81\x54", "\x81\x55", "\x81\x52", "\x81\x58", "\x81\x4A", "\xDE",     "\x88\x9F",
        "\x93\x8C", "\x8B\x9E", "\x91\xE5", "\x8D\xE3", "\x82\x60", "\x82\x81", "\x82\x4F",
        "\x81\x40", "\x81\x45", "\x81\x20", "\x81\x7C", "\x81\x5D", "a",        "A",
        "b",        "0",        "-",        "'",        "_",        "\\",       "}",
        "~",        " ",        "\xF0\x40", "\x87\x40"};
    switch (random() % 10) {
        case 0:
            return "";
        case 1: {
            const char* defaults[] = {"DEFAULT", "default",
                                      "\x82\x63\x82\x64\x82\x65\x82\x60\x82\x74\x82\x6B\x82\x73",
                                      "DEFAULT\x81\x5B",
                                      "D\x81\x5B"
                                      "FAULT"};
            return defaults[random() % 5];
        }
        case 2:
            if (!earlier.empty()) {  // a repeat, sometimes with a kana of the other kind
                std::string name = earlier[random() % earlier.size()];
                for (size_t i = 0; i + 1 < name.size(); ++i) {
                    if (name[i] == '\x82' && random() % 2) name[i] = '\x83';
                }
                return name;
            }
            return "x";
        case 3:  // long, with the cut inside a character or not
            return std::string(random() % 2 ? 23 : 22, 'q') + "\x93\x8C\x8B\x9E" +
                   std::string(random() % 4, 'z');
        default: {
            std::string name = random() % 2 ? "\x93\x8C\x8B\x9E-" : "\x91\xE5\x8D\xE3-";
            if (random() % 3 == 0) name.clear();
            const int extra = 1 + static_cast<int>(random() % 8);
            for (int i = 0; i < extra; ++i)
                name += pieces[random() % (sizeof pieces / sizeof pieces[0])];
            if (random() % 10 == 0) name += '\x81';  // a lead byte at the end
            return name.substr(0, 127);
        }
    }
}

}  // namespace tvbase::test

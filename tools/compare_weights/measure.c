/* Measures the case-insensitive order of the ANSI code page 1252 under Windows
 * (run under Wine: tools/compare_weights/generate.sh) and writes what the Linux
 * compare needs to give the same order:
 *
 *   measure.exe WEIGHTS_FILE PAIRS_FILE
 *
 * Each byte's sort key (LCMapStringA, LCMAP_SORTKEY | NORM_IGNORECASE, the key
 * lstrcmpiA orders by) is read apart into its levels: the primary weights (one,
 * two for a letter that sorts as two, none for a byte counted only to break
 * ties or not at all), a diacritic and a case weight for each primary weight,
 * and the weight of a byte that counts only after all of those. Before anything
 * is written the order the table gives is held against lstrcmpiA itself: every
 * pair of single bytes, and random texts of up to eight bytes. WEIGHTS_FILE is
 * the table, as C++; PAIRS_FILE a table of random pairs with lstrcmpiA's answer,
 * which the tests run on both builds. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define DEFAULT_WEIGHT 2 /* the diacritic and case weight of a plain letter */

struct Byte {
    int units;                 /* primary weights: 0, 1 or 2 */
    unsigned primary[2];       /* as the key has them (script and weight) */
    unsigned char diacritic[2], casing[2];
    unsigned special;          /* 0: none */
};

static struct Byte bytes[256];
static unsigned char primaryRank[256][2], specialRank[256];

static int sortKey(const char* text, int length, unsigned char* key) {
    return LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, text, length,
                        (char*)key, 1024);
}

static void fail(const char* what, int b) {
    fprintf(stderr, "measure: %s (byte 0x%02X)\n", what, b);
    exit(1);
}

/* One byte's key: primary pairs, 01, diacritics, 01, case weights, 01, nothing
 * in code page 1252, 01, then four bytes a tie-only character, 00. */
static void readByte(int b) {
    unsigned char key[1024];
    const char text = (char)b;
    const int length = sortKey(&text, 1, key);
    int at = 0, i;
    struct Byte* out = &bytes[b];
    if (length <= 0) fail("no sort key", b);
    while (key[at] != 1) {
        if (out->units == 2) fail("more than two primary weights", b);
        out->primary[out->units++] = (unsigned)key[at] << 8 | key[at + 1];
        at += 2;
    }
    ++at;
    for (i = 0; i < 2; ++i) out->diacritic[i] = out->casing[i] = DEFAULT_WEIGHT;
    for (i = 0; key[at] != 1; ++i, ++at) {
        if (i >= out->units || key[at] < DEFAULT_WEIGHT) fail("unexpected diacritic weights", b);
        out->diacritic[i] = key[at];
    }
    ++at;
    for (i = 0; key[at] != 1; ++i, ++at) {
        if (i >= out->units || key[at] < DEFAULT_WEIGHT) fail("unexpected case weights", b);
        out->casing[i] = key[at];
    }
    ++at;
    if (key[at++] != 1) fail("weights of a fourth level", b);
    if (key[at] != 0) {
        if (out->units != 0 || key[at] != 0xFF || key[at + 1] != 0xFF || key[at + 4] != 0)
            fail("unexpected tie-only weight", b);
        out->special = (unsigned)key[at + 2] << 8 | key[at + 3];
    }
}

static int compareUnsigned(const void* a, const void* b) {
    const unsigned x = *(const unsigned*)a, y = *(const unsigned*)b;
    return (x > y) - (x < y);
}

/* Dense ranks from 1, in the order of the key's weights. */
static void rank(void) {
    unsigned primaries[512], specials[256];
    int np = 0, ns = 0, b, i, u;
    for (b = 1; b < 256; ++b) {
        for (u = 0; u < bytes[b].units; ++u) primaries[np++] = bytes[b].primary[u];
        if (bytes[b].special) specials[ns++] = bytes[b].special;
    }
    qsort(primaries, np, sizeof primaries[0], compareUnsigned);
    qsort(specials, ns, sizeof specials[0], compareUnsigned);
    for (b = 1; b < 256; ++b) {
        for (u = 0; u < bytes[b].units; ++u) {
            int r = 0;
            for (i = 0; i < np; ++i) {
                if (i == 0 || primaries[i] != primaries[i - 1]) ++r;
                if (primaries[i] == bytes[b].primary[u]) break;
            }
            if (r > 255) fail("more than 255 primary weights", b);
            primaryRank[b][u] = (unsigned char)r;
        }
        if (bytes[b].special) {
            int r = 0;
            for (i = 0; i < ns; ++i) {
                if (i == 0 || specials[i] != specials[i - 1]) ++r;
                if (specials[i] == bytes[b].special) break;
            }
            specialRank[b] = (unsigned char)r;
        }
    }
}

static int sign(int v) { return (v > 0) - (v < 0); }

/* The order the table gives, level by level: the primary weights; with those
 * equal, the diacritic weights one for one, then the case weights; then the
 * tie-only bytes in turn: at the first that differs, the one nearer the start
 * (fewer primary weights before it) is the greater, at the same place the
 * higher weight; more of them is the greater. */
static int tableOrder(const unsigned char* a, const unsigned char* b) {
    int level;
    for (level = 0; level < 3; ++level) {
        const unsigned char *x = a, *y = b;
        int ux = 0, uy = 0;
        for (;;) {
            while (*x && ux >= bytes[*x].units) ++x, ux = 0;
            while (*y && uy >= bytes[*y].units) ++y, uy = 0;
            if (!*x || !*y) {
                if (*x || *y) return *x ? 1 : -1;
                break;
            }
            {
                const int wx = level == 0 ? primaryRank[*x][ux]
                               : level == 1 ? bytes[*x].diacritic[ux] : bytes[*x].casing[ux];
                const int wy = level == 0 ? primaryRank[*y][uy]
                               : level == 1 ? bytes[*y].diacritic[uy] : bytes[*y].casing[uy];
                if (wx != wy) return wx < wy ? -1 : 1;
            }
            ++ux, ++uy;
        }
    }
    {
        const unsigned char *x = a, *y = b;
        int px = 0, py = 0;
        for (;;) {
            while (*x && !bytes[*x].special) px += bytes[*x++].units;
            while (*y && !bytes[*y].special) py += bytes[*y++].units;
            if (!*x || !*y) return (*x != 0) - (*y != 0);
            if (px != py) return px < py ? 1 : -1;
            if (specialRank[*x] != specialRank[*y]) return specialRank[*x] < specialRank[*y] ? -1 : 1;
            ++x, ++y;
        }
    }
}

static unsigned long seed = 1252;
static unsigned next(void) {
    seed = seed * 1103515245UL + 12345UL;
    return (unsigned)(seed >> 8) & 0xFFFFFF;
}

/* A random text of up to eight bytes: any byte, or from a mix that makes ties
 * at the first levels likely (case and accent variants, tie-only bytes). */
static void randomText(unsigned char* text, const unsigned char* like) {
    static const unsigned char mix[] = "aAeE\xc0\xc1\xe0\xe9\xc9\xc6\xe6\x8c\x9c\xdf\x8a\x9a-'\xad\x01\x1f\x7f\x96\x97 0";
    int n = (int)(next() % 9), i;
    if (like != NULL && next() % 2) { /* a close variant of another text */
        strcpy((char*)text, (const char*)like);
        n = (int)strlen((const char*)text);
        if (n > 0) text[next() % n] = mix[next() % (sizeof mix - 1)];
        return;
    }
    for (i = 0; i < n; ++i) {
        text[i] = next() % 3 ? (unsigned char)(1 + next() % 255) : mix[next() % (sizeof mix - 1)];
    }
    text[n] = 0;
}

static void writeHex(FILE* out, const unsigned char* text) {
    fputc('"', out);
    for (; *text; ++text) fprintf(out, "\\x%02X", *text);
    fputc('"', out);
}

int main(int argc, char** argv) {
    FILE *weights, *pairs;
    int a, b, i, disagree = 0, checked = 0;
    if (argc != 3) {
        fprintf(stderr, "usage: measure.exe WEIGHTS_FILE PAIRS_FILE\n");
        return 2;
    }
    if (GetACP() != 1252) fail("the ANSI code page is not 1252", 0);
    for (b = 1; b < 256; ++b) readByte(b);
    rank();

    for (a = 1; a < 256; ++a) {
        for (b = 1; b < 256; ++b) {
            const unsigned char x[2] = {(unsigned char)a, 0}, y[2] = {(unsigned char)b, 0};
            if (sign(lstrcmpiA((const char*)x, (const char*)y)) != tableOrder(x, y)) ++disagree;
            ++checked;
        }
    }
    for (i = 0; i < 200000; ++i) {
        unsigned char x[16], y[16];
        randomText(x, NULL);
        randomText(y, x);
        if (sign(lstrcmpiA((const char*)x, (const char*)y)) != tableOrder(x, y)) ++disagree;
        ++checked;
    }
    fprintf(stderr, "measure: %d comparisons, %d where the table and lstrcmpiA differ\n", checked,
            disagree);
    if (disagree != 0) return 1;

    weights = fopen(argv[1], "w");
    pairs = fopen(argv[2], "w");
    if (weights == NULL || pairs == NULL) fail("cannot write the output", 0);
    fprintf(weights,
            "// Generated by tools/compare_weights/measure.c under Wine (code page 1252):\n"
            "// bash tools/compare_weights/generate.sh writes it anew. Do not edit.\n"
            "// For each byte: how many primary weights it has (0: it counts only to break\n"
            "// ties, or not at all), their ranks, a diacritic and a case weight for each\n"
            "// (%d is a plain letter's), and the rank of a byte that counts only to break\n"
            "// ties (0: none).\n"
            "#pragma once\n\n#include <cstdint>\n\n"
            "namespace tvbase::platform::cp1252 {\n\n"
            "struct ByteWeights {\n"
            "    uint8_t units, primary[2], diacritic[2], casing[2], tie;\n"
            "};\n\n"
            "inline constexpr uint8_t kPlainWeight = %d;\n\n"
            "inline constexpr ByteWeights kBytes[256] = {\n"
            "    {0, {0, 0}, {%d, %d}, {%d, %d}, 0},  // 0x00, the terminator\n",
            DEFAULT_WEIGHT, DEFAULT_WEIGHT, DEFAULT_WEIGHT, DEFAULT_WEIGHT, DEFAULT_WEIGHT,
            DEFAULT_WEIGHT);
    for (b = 1; b < 256; ++b) {
        const struct Byte* w = &bytes[b];
        fprintf(weights, "    {%d, {%d, %d}, {%d, %d}, {%d, %d}, %d},  // 0x%02X\n", w->units,
                primaryRank[b][0], primaryRank[b][1], w->diacritic[0], w->diacritic[1],
                w->casing[0], w->casing[1], specialRank[b], b);
    }
    fprintf(weights, "};\n\n}  // namespace tvbase::platform::cp1252\n");

    fprintf(pairs,
            "// Generated by tools/compare_weights/measure.c under Wine (code page 1252):\n"
            "// random pairs of texts and the sign of lstrcmpiA over them. Do not edit.\n");
    seed = 27;
    for (i = 0; i < 3000; ++i) {
        unsigned char x[16], y[16];
        randomText(x, NULL);
        randomText(y, x);
        fputs("{", pairs);
        writeHex(pairs, x);
        fputs(", ", pairs);
        writeHex(pairs, y);
        fprintf(pairs, ", %d},\n", sign(lstrcmpiA((const char*)x, (const char*)y)));
    }
    fclose(weights);
    fclose(pairs);
    return 0;
}

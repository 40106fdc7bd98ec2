/* Compiled as C against the installed header and linked against the installed
 * library: the version macros agree with what the build installed, and the
 * local helpers, which need no server, answer through the shared library.
 *   consumer EXPECTED_VERSION */
#include <stdio.h>
#include <string.h>

#include <tvbase.h>

/* Counts mismatches instead of stopping at the first, so one run reports them all; main turns any
   nonzero count into exit status 1. */
static int failures = 0;

static void expect_int(const char* what, long got, long want) {
    if (got != want) {
        fprintf(stderr, "%s: got %ld, expected %ld\n", what, got, want);
        ++failures;
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: consumer EXPECTED_VERSION\n");
        return 2;
    }
    if (strcmp(TVBASE_VERSION_STRING, argv[1]) != 0) {
        fprintf(stderr, "TVBASE_VERSION_STRING is %s, expected %s\n", TVBASE_VERSION_STRING,
                argv[1]);
        ++failures;
    }
    /* TVBASE_VERSION packs three numbers in decimal: 10203 would unpack as 10203 / 10000 = 1,
       10203 / 100 % 100 = 2 and 10203 % 100 = 3, giving "1.2.3". This holds only while the last
       two stay below 100. */
    char rebuilt[32];
    snprintf(rebuilt, sizeof rebuilt, "%d.%d.%d", TVBASE_VERSION / 10000,
             TVBASE_VERSION / 100 % 100, TVBASE_VERSION % 100);
    if (strcmp(rebuilt, TVBASE_VERSION_STRING) != 0) {
        fprintf(stderr, "TVBASE_VERSION %d does not spell %s\n", TVBASE_VERSION,
                TVBASE_VERSION_STRING);
        ++failures;
    }

    /* The result names the family: 2 for IPv4, 1 for IPv6, 0 for text that is neither. */
    expect_int("isValidAddress(192.0.2.7)", tvbase_isValidAddress("192.0.2.7"), 2);
    expect_int("isValidAddress(2001:db8::1)", tvbase_isValidAddress("2001:db8::1"), 1);
    expect_int("isValidAddress(not.an.address)", tvbase_isValidAddress("not.an.address"), 0);

    AddressArray address;
    /* Filled with nonzero bytes so that a field the conversion fails to write shows up as 0xA5
       rather than passing as zero. */
    memset(&address, 0xA5, sizeof address);
    expect_int("convertStringAddressToArray(2001:db8::1)",
               tvbase_convertStringAddressToArray("2001:db8::1", &address), 1);
    /* Groups are compared as plain numbers in the order they are written; the "::" stands for
       zeros, which puts the final 1 in group 7. */
    expect_int("ipv6Value[0]", (long)address.ipv6Value[0], 0x2001);
    expect_int("ipv6Value[1]", (long)address.ipv6Value[1], 0xdb8);
    expect_int("ipv6Value[7]", (long)address.ipv6Value[7], 1);
    /* An IPv6 text must also clear the IPv4 part, or the 0xA5 fill would still be here. */
    expect_int("ipv4Octet[0]", address.ipv4Octet[0], 0);

    char text[TVBASE_ADDRESS_TEXT_SIZE];
    memset(text, 0, sizeof text);
    AddressArray v4;
    memset(&v4, 0, sizeof v4);
    v4.ipv4Octet[0] = 192;
    v4.ipv4Octet[1] = 0;
    v4.ipv4Octet[2] = 2;
    v4.ipv4Octet[3] = 7;
    tvbase_convertToStringIPAddress(&v4, text);
    if (strcmp(text, "192.0.2.7") != 0) {
        fprintf(stderr, "convertToStringIPAddress gave \"%s\", expected 192.0.2.7\n", text);
        ++failures;
    }

    if (failures) return 1;
    printf("consumer of tvbase %s: ok\n", TVBASE_VERSION_STRING);
    return 0;
}

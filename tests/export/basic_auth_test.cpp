// Basic authentication as a scraper sends it: the header's forms, and the password checked
// against bcrypt, first slowly and then from what was remembered.
#include "export/basic_auth.h"

#include <gtest/gtest.h>

namespace {

// "secret" at cost 4 (htpasswd -nbBC 4 alice secret), fast enough for a unit test.
const std::string kAliceHash = "$2y$04$CrRKTgfyiDslzEtqorXM/.coKPlJgx18Fhz9g0rQ9kus.kaMkhvXO";

TEST(BasicAuth, DecodesTheHeaderForms) {
    struct CASE {
        const char* header;
        bool valid;
        const char* name;
        const char* password;
    };
    const CASE cases[] = {
        {"Basic YWxpY2U6c2VjcmV0", true, "alice", "secret"},
        {"basic   YWxpY2U6c2VjcmV0  ", true, "alice", "secret"}, // the scheme has no case
        {"Basic YTpi", true, "a", "b"},                          // no padding
        {"Basic YTpiYw==", true, "a", "bc"},                     // two padding bytes
        {"Basic YTpiY2Q=", true, "a", "bcd"},                    // one
        {"Basic YTpiOmM=", true, "a", "b:c"},                    // the password may hold ':'
        {"Basic YTo=", true, "a", ""},
        {"Basic OnNlY3JldA==", true, "", "secret"},
        {"Bearer YWxpY2U6c2VjcmV0", false, "", ""},
        {"Basic", false, "", ""},
        {"Basic ", false, "", ""},
        {"BasicYWxpY2U6c2VjcmV0", false, "", ""},
        {"Basic YWxpY2U=", false, "", ""},         // no colon
        {"Basic YWxpY2U6c2VjcmV", false, "", ""},  // not a multiple of four
        {"Basic YWxp!2U6c2VjcmV0", false, "", ""}, // not base64
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.header);
        std::string name;
        std::string password;
        ASSERT_EQ(BASIC_AUTH::Decode(c.header, name, password), c.valid);
        if (c.valid) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(password, c.password);
        }
    }
    std::string name;
    std::string password;
    EXPECT_FALSE(BASIC_AUTH::Decode("Basic " + std::string(2048, 'A'), name, password));
}

TEST(BasicAuth, AllowsTheRightPasswordOnlyAndStillAfterItWasRemembered) {
    const BASIC_AUTH auth({{"alice", kAliceHash}, {"bob", "$2b$" + kAliceHash.substr(4)}});
    struct CASE {
        const char* header;
        bool allowed;
    };
    const CASE cases[] = {
        {"Basic YWxpY2U6c2VjcmV0", true},      // alice:secret
        {"Basic YWxpY2U6c2VjcmV0", true},      // again, remembered
        {"Basic Ym9iOnNlY3JldA==", true},      // bob:secret, a $2b$ hash
        {"Basic YWxpY2U6U2VjcmV0", false},     // alice:Secret
        {"Basic YWxpY2U6c2VjcmV0MQ==", false}, // alice:secret1
        {"Basic YWxpY2U6", false},             // alice: with no password
        {"Basic Y2Fyb2w6c2VjcmV0", false},     // carol:secret, no such user
        {"Basic YWxpY2UgOnNlY3JldA==", false}, // "alice " is not alice
        {"Basic YWxpY2U6c2VjcmV0AHg=", false}, // alice:secret\0x, cut short by crypt
        {"Bearer token", false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(auth.Allows(c.header), c.allowed);
    }
    EXPECT_FALSE(auth.Allows(nullptr));
}

TEST(BasicAuth, NoUsersAllowNobody) {
    const BASIC_AUTH auth({});
    EXPECT_FALSE(auth.Allows("Basic YWxpY2U6c2VjcmV0"));
}

} // namespace

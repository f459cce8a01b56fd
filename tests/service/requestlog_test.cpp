// The operator's log: one key=value line per request with level prefix,
// and never a secret the run used.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "service/returncodes.h"
#include "tests/service/attacksupport.h"

namespace {

using namespace attack_test;

TEST(ServiceRequestLog, OneLinePerRequestWithoutTheSecretsItCarried)
{
    ReferenceServiceOptions options;
    options.appKey = "app-key-that-must-not-be-logged";
    ReferenceService service(options);
    const std::string password = "password-that-must-not-be-logged";
    ASSERT_TRUE(service.AddUser("ann@example.com", "ann", password));
    ASSERT_TRUE(service.Start()) << service.LastError();
    const SignInReply reply = SignIn(service, "ann@example.com", password);
    ASSERT_EQ(signin::kSignedIn, reply.returnCode);
    ASSERT_FALSE(reply.sessionKey.empty());
    ASSERT_TRUE(HttpGet(service, SaveListPath(reply.sessionKey, "ann")));
    ASSERT_TRUE(HttpPostDocument(service, kUploadPath, UploadDocument(reply.sessionKey, "save", Md5Of("save"))));
    ASSERT_TRUE(HttpGet(service, SaveDownloadPath(reply.sessionKey, "ann")));
    EXPECT_EQ(signin::kWrongPassword, SignIn(service, "ann@example.com", password + "x").returnCode);
    const std::string log = service.LogOnceItHolds("route=sign_in status=200 code=4");
    ASSERT_TRUE(service.Stop());

    for (const std::string& secret : {password, options.appKey, reply.sessionKey})
        EXPECT_EQ(std::string::npos, service.ReadLog().find(secret)) << secret;
    const std::regex line("<6>veltra-service: time=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z "
                          "client=127\\.0\\.0\\.1 id=[0-9a-f]{8}-\\d+ route=(\\w+) status=(\\d+) code=(-?\\d+|-) "
                          "ms=\\d+\\.\\d{3} request=\"https? [A-Z]+ [^\"]* \\d+\"");
    // A line is written once its reply went out, by the worker that
    // answered: requests of the two lanes may log in either order.
    std::multiset<std::string> expected = {"sign_in 200 0", "save_list 200 0", "save_upload 200 0",
                                           "save_download 200 0", "sign_in 200 4"};
    std::multiset<std::string> found;
    std::size_t at = 0;
    while (at < log.size()) {
        const std::size_t end = log.find('\n', at);
        const std::string text = log.substr(at, end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        std::smatch parts;
        if (text.find(" route=") == std::string::npos)
            continue;
        ASSERT_TRUE(std::regex_match(text, parts, line)) << text;
        if (parts[1] != "notice" && parts[1] != "other") // the fixture's readiness check; the launcher's DELETE
            found.insert(parts[1].str() + " " + parts[2].str() + " " + parts[3].str());
    }
    EXPECT_EQ(expected, found) << log;
}

} // namespace

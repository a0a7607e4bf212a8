// The one renewal in flight, for the CRM client (the same cases run for the workspace client in tests/remote).

#include "remote/remembered_login.h"
#include "tests/crm/support/crm_fixture.h"
#include "tests/remote/support/single_renewal_cases.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zel::test {
namespace {

struct CrmSide {
    CrmFixture crm;
    std::shared_ptr<ScriptedHttpClient> server = crm.client;

    CrmSide() {
        crm.keepSession("zcrm1_old");
        RememberedLogin{"ana@firma.ro", "p", "7"}.save(crm.remembered.get());
        crm.hold();
    }

    Task<json::object> read(int which) {
        static constexpr std::string_view paths[] = {"crm/lists", "crm/clients", "crm/followups"};
        return crm.bridge->get(std::string(paths[which]), {});
    }
    RenewalRequests requests() const {
        return {std::string(crmApi), "auth/login", "auth/logout", {"crm/lists", "crm/clients", "crm/followups"},
                {"zcrm1_old", "zcrm1_new1", "zcrm1_new2"}};
    }
    http::Response signedIn(std::string_view token) {
        // The remembered login's account, given as a number.
        return answer(200, R"({"token":")" + requests().token(token) + R"(","user":{"id":7}})");
    }
    http::Response answer(int status, std::string body = "{}") { return test::answer(status, std::move(body)); }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Crm, SingleRenewal, CrmSide);

}  // namespace
}  // namespace zel::test

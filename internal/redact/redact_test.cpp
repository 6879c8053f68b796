#include "internal/redact/redact.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/redact/term_cache.h"

namespace tavoro::redact {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string want;
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

const std::string kPemBody = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nBKcwggSjAgEAAoIBAQC7\n";

std::vector<Case> builtinCases() {
  return {
      // Private-key blocks.
      {"pem block inside text",
       "before\n-----BEGIN RSA PRIVATE KEY-----\n" + kPemBody + "-----END RSA PRIVATE KEY-----\nafter",
       "before\n[REDACTED_PRIVATE_KEY]\nafter"},
      {"pem labels may differ", "-----BEGIN EC PRIVATE KEY-----\nabc\n-----END PRIVATE KEY----- tail",
       "[REDACTED_PRIVATE_KEY] tail"},
      {"pem two blocks keep the text between",
       "-----BEGIN PRIVATE KEY-----\na\n-----END PRIVATE KEY-----\nmid\n-----BEGIN PRIVATE KEY-----\nb\n"
       "-----END PRIVATE KEY-----",
       "[REDACTED_PRIVATE_KEY]\nmid\n[REDACTED_PRIVATE_KEY]"},
      {"pem cut off runs to the end", "key:\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + kPemBody + "and more",
       "key:\n[REDACTED_PRIVATE_KEY]"},
      {"pem with an invalid byte",
       "-----BEGIN PRIVATE KEY-----\nab\xff"
       "cd\n-----END PRIVATE KEY-----",
       "[REDACTED_PRIVATE_KEY]"},
      {"pem public key stays", "-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----",
       "-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----"},
      {"pem lower-case label stays", "-----BEGIN rsa PRIVATE KEY-----\nabc",
       "-----BEGIN rsa PRIVATE KEY-----\nabc"},
      // Bearer tokens.
      {"bearer lower case", "Authorization: bearer abcdefgh", "Authorization: Bearer [REDACTED]"},
      {"bearer all marks", "BEARER\t ab.c_d~e+f/g=h-i rest", "Bearer [REDACTED] rest"},
      {"bearer 7 characters stays", "Authorization: Bearer abcdefg", "Authorization: Bearer abcdefg"},
      {"bearer inside a word stays", "xbearer abcdefghijk", "xbearer abcdefghijk"},
      // Anthropic keys.
      {"anthropic 12 characters", "use sk-ant-api03-abcdef now", "use [REDACTED] now"},
      {"anthropic long key whole", "sk-ant-api03-" + repeat('x', 80) + "-AA", "[REDACTED]"},
      {"anthropic 11 characters stays", "sk-ant-abcdefghijk", "sk-ant-abcdefghijk"},
      {"anthropic inside a word stays", "task-ant-abcdefghijklmnopqrstuv", "task-ant-abcdefghijklmnopqrstuv"},
      // OpenAI-style keys.
      {"openai 16 characters", "OPENAI=sk-proj-abcdefghijk;", "OPENAI=[REDACTED];"},
      {"openai 15 characters stays", "sk-abcdefghijklmno", "sk-abcdefghijklmno"},
      {"openai upper-case prefix stays", "SK-abcdefghijklmnopqrstuvwxyz", "SK-abcdefghijklmnopqrstuvwxyz"},
      // Google API keys.
      {"google 20 characters", "k=AIza" + repeat('B', 20) + ".", "k=[REDACTED]."},
      {"google 19 characters stays", "AIza" + repeat('B', 19), "AIza" + repeat('B', 19)},
      {"google other case stays", "aiza" + repeat('B', 30), "aiza" + repeat('B', 30)},
      // GitHub tokens.
      {"github classic prefixes",
       "ghp_" + repeat('a', 20) + " gho_" + repeat('b', 20) + " ghu_" + repeat('c', 20) + " ghs_" +
           repeat('d', 20) + " ghr_" + repeat('e', 36),
       "[REDACTED] [REDACTED] [REDACTED] [REDACTED] [REDACTED]"},
      {"github fine-grained", "github_pat_11AB_" + repeat('z', 30), "[REDACTED]"},
      {"github 19 characters stays", "ghp_" + repeat('a', 19), "ghp_" + repeat('a', 19)},
      {"github classic stops at underscore", "ghp_abcdefghij_klmnopqrst", "ghp_abcdefghij_klmnopqrst"},
      {"github unknown prefix stays", "ghx_" + repeat('a', 30), "ghx_" + repeat('a', 30)},
      // Slack tokens.
      {"slack 10 characters", "xoxb-1234567890", "[REDACTED]"},
      {"slack every type letter", "xoxa-1-2-3-4-5-6 xoxp-abcdefghij xoxr-abcdefghij xoxs-abcdefghij",
       "[REDACTED] [REDACTED] [REDACTED] [REDACTED]"},
      {"slack 9 characters stays", "xoxb-123456789", "xoxb-123456789"},
      {"slack unknown type stays", "xoxz-1234567890", "xoxz-1234567890"},
      // AWS access key identifiers.
      {"aws exactly 16", "id AKIAIOSFODNN7EXAMPLE,", "id [REDACTED],"},
      {"aws 17 stays", "AKIAIOSFODNN7EXAMPLEX", "AKIAIOSFODNN7EXAMPLEX"},
      {"aws lower case stays", "AKIAiosfodnn7example", "AKIAiosfodnn7example"},
      {"aws inside a word stays", "XAKIAIOSFODNN7EXAMPLE", "XAKIAIOSFODNN7EXAMPLE"},
      // Secret JSON members.
      {"json password", R"({"user": "bob", "password": "hunter2"})",
       R"({"user": "bob", "password": "[REDACTED]"})"},
      {"json spacing kept", R"({"DB_Password"  :  "x"})", R"({"DB_Password"  :  "[REDACTED]"})"},
      {"json every keyword",
       R"({"passwd":"a","client_secret":"b","apikey":"c","access_token":"d","AuthToken":"e",)"
       R"("refresh_token":"f","private_key":"g","credential":"h","bearer_token":"i","token":"j"})",
       R"({"passwd":"[REDACTED]","client_secret":"[REDACTED]","apikey":"[REDACTED]",)"
       R"("access_token":"[REDACTED]","AuthToken":"[REDACTED]","refresh_token":"[REDACTED]",)"
       R"("private_key":"[REDACTED]","credential":"[REDACTED]","bearer_token":"[REDACTED]",)"
       R"("token":"[REDACTED]"})"},
      {"json escaped quote masked whole", R"({"password": "ab\"cd"})", R"({"password": "[REDACTED]"})"},
      {"json empty value stays", R"({"api_key": ""})", R"({"api_key": ""})"},
      {"json key alone stays", R"({"key": "abc"})", R"({"key": "abc"})"},
      {"json keyword not at the end stays", R"({"password_hint": "abc"})", R"({"password_hint": "abc"})"},
      // A string that never closes on its line: masked to the end of its run of non-space characters.
      {"json unclosed string", R"({"password": "json-unclosed-secret)", R"({"password": "[REDACTED])"},
      {"json unclosed before more text", R"({"api_key": "abc123 and the rest)", R"({"api_key": "[REDACTED] and the rest)"},
      {"json value with line feed", "{\"password\": \"ab\ncd\"}", "{\"password\": \"[REDACTED]\ncd\"}"},
      {"json lone open quote stays", R"({"token": " next)", R"({"token": " next)"},
      {"json unclosed already masked stays", R"({"token": "[REDACTED])", R"({"token": "[REDACTED])"},
      // Secret key=value pairs.
      {"pair bare value", "db_password=hunter2; next", "db_password=[REDACTED]; next"},
      {"pair single quotes", "API_TOKEN: 'a b c'", "API_TOKEN: '[REDACTED]'"},
      {"pair single quotes with an escaped quote", R"(password='it\'s secret' x)", R"(password='[REDACTED]' x)"},
      {"pair single quotes ending in a backslash", R"(token='abc\' rest)", R"(token='[REDACTED]' rest)"},
      {"pair single-quoted path ending in a backslash, then another pair",
       R"(password='C:\dir\' token='real-secret')", R"(password='[REDACTED]' token='[REDACTED]')"},
      {"pair double quotes", "secret = \"abc\" x", "secret = \"[REDACTED]\" x"},
      {"pair after a hyphen", "x-token=abc,def", "x-token=[REDACTED],def"},
      {"pair empty quotes stay", "password=\"\" and password=''", "password=\"\" and password=''"},
      {"pair key alone stays", "monkey=banana key: value", "monkey=banana key: value"},
      {"pair inside a json value", R"({"note": "token=abc"})", R"({"note": "token=[REDACTED]"})"},
      // A last quote that is escaped: the value ends there rather than running unmasked.
      {"json value ending in a backslash", R"({"password":"x\"})", R"({"password":"[REDACTED]"})"},
      {"pair value ending in a backslash", R"(password="abc\" rest)", R"(password="[REDACTED]" rest)"},
      // A quote that never closes on its line: masked to the end of its run of non-space characters.
      {"pair unterminated double quote", R"(password="Unterminated9secret)", R"(password="[REDACTED])"},
      {"pair unterminated single quote", "token: 'abc123 rest", "token: '[REDACTED] rest"},
      {"pair unterminated before a line feed", "secret=\"abc\nlater\" x", "secret=\"[REDACTED]\nlater\" x"},
      {"pair unterminated with the other quote", R"(api_key='abc"def)", R"(api_key='[REDACTED])"},
      {"pair lone open quote stays", "password=\" next", "password=\" next"},
      {"pair unterminated already masked stays", R"(password="[REDACTED])", R"(password="[REDACTED])"},
      // Order of stages.
      {"bearer before pairs", "token: Bearer abcdefghij", "token: [REDACTED] [REDACTED]"},
      // Passwords in addresses.
      {"url password", "psql postgres://u:pw@h/db", "psql postgres://u:[REDACTED]@h/db"},
      {"url password of https with an empty user", "https://:s3cr:et@host.example/x",
       "https://:[REDACTED]@host.example/x"},
      {"url scheme after a hyphen", "x-mongodb+srv://admin:hunter2@c0", "x-mongodb+srv://admin:[REDACTED]@c0"},
      {"url without password stays", "https://u@h and https://h:8080/a@b", "https://u@h and https://h:8080/a@b"},
      // JSON web tokens.
      {"jwt", "t=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl done", "t=[REDACTED] done"},
      {"jwt without signature stays", "eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.", "eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0."},
      {"jwt inside a word stays", "xeyJa.b.c", "xeyJa.b.c"},
      // Names ending in access_key or secret_key.
      {"access key pair", "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG", "AWS_SECRET_ACCESS_KEY=[REDACTED]"},
      {"secret key json", R"({"secretKey": "abc", "access_key":""})", R"({"secretKey": "[REDACTED]", "access_key":""})"},
      {"key name quoted pair", "minio_access_key: 'a b'", "minio_access_key: '[REDACTED]'"},
      {"other key names stay", "public_key=abc mykey=x", "public_key=abc mykey=x"},
      // Live keys of the payment vendor.
      {"live keys", "sk_live_abcdefghij1234 rk_live_0123456789", "[REDACTED] [REDACTED]"},
      {"test keys and short live keys stay", "sk_test_abcdefghij1234 sk_live_abc", "sk_test_abcdefghij1234 sk_live_abc"},
  };
}

TEST(RedactText, BuiltinPatterns) {
  for (const Case& c : builtinCases()) {
    EXPECT_EQ(Text(c.input), c.want) << c.name;
  }
}

TEST(RedactText, RedactingTwiceChangesNothing) {
  for (const Case& c : builtinCases()) {
    EXPECT_EQ(Text(c.want), c.want) << c.name;
  }
}

// The byte scan that decides which stages run works sixteen bytes at a time; a secret must be
// found wherever it falls relative to those blocks and to the ends of the text.
TEST(RedactText, SecretsFoundAtEveryOffset) {
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"-----BEGIN PRIVATE KEY-----\nab\n-----END PRIVATE KEY-----", "[REDACTED_PRIVATE_KEY]"},
      {"bearer abcdefgh", "Bearer [REDACTED]"},
      {"sk-ant-abcdefghijkl", "[REDACTED]"},
      {"sk-abcdefghijklmnop", "[REDACTED]"},
      {"AIza" + repeat('q', 20), "[REDACTED]"},
      {"ghs_" + repeat('q', 20), "[REDACTED]"},
      {"github_pat_" + repeat('q', 20), "[REDACTED]"},
      {"xoxp-abcdefghij", "[REDACTED]"},
      {"AKIAABCDEFGHIJKLMNOP", "[REDACTED]"},
      {"\"token\"\t\n: \"v\"", "\"token\"\t\n: \"[REDACTED]\""},
      {"apikey \t= v", "apikey \t= [REDACTED]"},
      {"private_key:v", "private_key:[REDACTED]"},
      {"redis://:pw@h", "redis://:[REDACTED]@h"},
      {"eyJa.b.c", "[REDACTED]"},
      {"secret_key=v", "secret_key=[REDACTED]"},
      {"\"accesskey\":\"v\"", "\"accesskey\":\"[REDACTED]\""},
      {"rk_live_0123456789", "[REDACTED]"},
  };
  for (const auto& [secret, masked] : secrets) {
    for (size_t before = 0; before <= 33; ++before) {
      const std::string pad(before, ' ');
      EXPECT_EQ(Text(pad + secret), pad + masked) << secret << " at " << before;
      EXPECT_EQ(Text(pad + secret + " ."), pad + masked + " .") << secret << " at " << before;
    }
  }
}

TEST(RedactText, CleanTextUnchanged) {
  const std::vector<std::string> texts = {
      "",
      "Please refactor the parser so that it reads the key from the config file.",
      "int main() { return a == b ? key_count : token_len; }",
      "Ticket: ABC-123 — 修复登录问题, see https://example.com/a_b-c?x=1",
      "The bearer of this letter, sk-short, AIza, ghp_, xoxb-, AKIA.",
      std::string("bytes \xff\xfe survive"),
  };
  for (const std::string& t : texts) EXPECT_EQ(Text(t), t) << t;
}

struct TermCase {
  const char* name;
  std::vector<std::string> terms;
  std::string input;
  std::string want;
};

TEST(RedactTextWithTerms, Terms) {
  const std::vector<TermCase> cases = {
      {"literal ignores case, inside words",
       {"Acme"},
       "acme ACME acmecorp",
       "[REDACTED] [REDACTED] [REDACTED]corp"},
      {"literal is trimmed", {"  acme\t"}, "ACME", "[REDACTED]"},
      {"literal metacharacters are literal", {"a.b*(c)"}, "a.b*(c) axbbb(c)", "[REDACTED] axbbb(c)"},
      {"regular expression is case-sensitive",
       {"re:ticket-[0-9]+"},
       "ticket-42 TICKET-42",
       "[REDACTED] TICKET-42"},
      {"regular expression may ask for any case", {"re:(?i)ticket-[0-9]+"}, "TICKET-42", "[REDACTED]"},
      {"regular expression replacement is literal", {"re:(a)(b)"}, "ab", "[REDACTED]"},
      {"regular expression rest is trimmed", {"re:  x+  "}, "axxb", "a[REDACTED]b"},
      {"upper-case prefix is a literal", {"RE:x"}, "re:x RE:X rex", "[REDACTED] [REDACTED] rex"},
      {"invalid pattern skipped, others apply",
       {"re:(", "secretword", "re:[z-a]"},
       "my SecretWord (",
       "my [REDACTED] ("},
      {"blank terms skipped", {"", "   ", "re:", "re:   "}, "plain text", "plain text"},
      {"empty matches mask nothing", {"re:x*"}, "abxc", "ab[REDACTED]c"},
      {"non-ascii literal ignores case",
       {"Ärger"},
       "kein ärger, viel ÄRGER",
       "kein [REDACTED], viel [REDACTED]"},
      {"terms apply in order", {"abc", "re:\\[REDACTED\\]d"}, "abcd", "[REDACTED]"},
      {"text with invalid bytes",
       {"acme"},
       std::string("\xff"
                   "ACME\xfe"),
       std::string("\xff[REDACTED]\xfe")},
      {"built-ins run first", {"hunter"}, "password=hunter2 hunter", "password=[REDACTED] [REDACTED]"},
  };
  for (const TermCase& c : cases) {
    EXPECT_EQ(TextWithTerms(c.input, c.terms), c.want) << c.name;
    // The second call is served from the cache and must agree.
    EXPECT_EQ(TextWithTerms(c.input, c.terms), c.want) << c.name << " (cached)";
  }
}

TEST(RedactTermCache, CompiledOnceFailuresNotStored) {
  const RE2* first = CachedCustomRegexp("re:ab+", "ab+");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CachedCustomRegexp("re:ab+", "ab+"), first);
  // The key names the entry: a literal of the same text is another entry.
  const RE2* literal = CachedCustomRegexp("lit:ab+", "(?i)" + RE2::QuoteMeta("ab+"));
  ASSERT_NE(literal, nullptr);
  EXPECT_NE(literal, first);
  EXPECT_TRUE(RE2::FullMatch("AB+", *literal));
  EXPECT_EQ(CachedCustomRegexp("re:(", "("), nullptr);
  EXPECT_EQ(CachedCustomRegexp("re:(", "("), nullptr);
}

TEST(RedactTextWithTerms, EmptyTextAndNoTerms) {
  EXPECT_EQ(TextWithTerms("", {"acme"}), "");
  EXPECT_EQ(TextWithTerms("password=x acme", {}), "password=[REDACTED] acme");
}

TEST(RedactTextWithTerms, ManyThreadsShareTheCache) {
  const std::vector<std::string> terms = {"re:order-[0-9]{3}", "Globex", "re:(", "Ωmega"};
  const std::string input = "order-123 globex ωMEGA password=x";
  const std::string want = "[REDACTED] [REDACTED] [REDACTED] password=[REDACTED]";
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) wrong[t] += TextWithTerms(input, terms) != want;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace tavoro::redact

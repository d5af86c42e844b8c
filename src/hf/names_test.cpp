/*
 * Checks the naming helpers of the hf module with literal inputs and results, without network
 * access. Repository ids are tried both as bare text and as links, and the refused forms matter as
 * much as the accepted ones. The other tests follow a file name through label, display name and
 * tag, then cover licences, sizes, name patterns, download links and the host allowlist. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "hf/hf.h"

namespace brm::hf {
namespace {

TEST(RepoIDTest, AcceptsIdsAndHubLinksOnly) {
  // nullopt marks a refused text. The 96 and 97 character cases sit on both sides of the length
  // limit, for the owner and for the name.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"owner/name", "owner/name"},
      {"  owner/Model-7B.v2_GGUF \t", "owner/Model-7B.v2_GGUF"},
      {"https://huggingface.co/owner/name/tree/main", "owner/name"},
      {"https://www.huggingface.co/owner/name", "owner/name"},
      {"https://huggingface.co/owner/name/", "owner/name"},
      {"HTTPS://huggingface.co/owner/name", "owner/name"},
      {"http://huggingface.co/owner/name", std::nullopt},
      {"https://huggingface.co.evil.example/owner/name", std::nullopt},
      {"https://evil.example/owner/name", std::nullopt},
      {"https://huggingface.co:443/owner/name", std::nullopt},
      {"https://huggingface.co/owner", std::nullopt},
      {"ftp://huggingface.co/owner/name", std::nullopt},
      {"owner", std::nullopt},
      {"owner/", std::nullopt},
      {"/name", std::nullopt},
      {"owner/name/extra", std::nullopt},
      {"own..er/name", std::nullopt},
      {"owner/na..me", std::nullopt},
      {"owner/..", std::nullopt},
      {"-owner/name", std::nullopt},
      {"owner/name with blank", std::nullopt},
      {"owner/" + std::string(96, 'n'), "owner/" + std::string(96, 'n')},
      {"owner/" + std::string(97, 'n'), std::nullopt},
      {std::string(97, 'o') + "/name", std::nullopt},
      {"", std::nullopt},
  };
  // The input is printed on failure, since the loop gives every case the same source line.
  for (const auto& [text, want] : cases) EXPECT_EQ(RepoID(text), want) << text;
}

TEST(NamesTest, QuantNameAndTag) {
  // Labels are found in any case and returned in upper case.
  EXPECT_EQ(Quant("model-q4_k_m.gguf"), "Q4_K_M");
  EXPECT_EQ(Quant("model-IQ3_XXS.gguf"), "IQ3_XXS");
  EXPECT_EQ(Quant("m-Q8_0.gguf"), "Q8_0");
  EXPECT_EQ(Quant("m-Q5_K.gguf"), "Q5_K");
  EXPECT_EQ(Quant("m-bf16.gguf"), "BF16");
  EXPECT_EQ(Quant("m-f32.gguf"), "F32");
  EXPECT_EQ(Quant("Q9_0-q2_k_s.gguf"), "Q2_K_S");  // Q9 is no label
  EXPECT_EQ(Quant("weights.gguf"), "");
  // The leftmost label wins.
  EXPECT_EQ(Quant("f16-from-Q4_0.gguf"), "F16");

  // The base name loses one "-GGUF" and then one "-gguf".
  EXPECT_EQ(Name("owner/Model-GGUF", "model.Q4_K_M.gguf"), "Model Q4_K_M");
  EXPECT_EQ(Name("owner/Model-gguf-GGUF", "x.Q8_0.gguf"), "Model Q8_0");
  // This name ends in "-gguf", so the first trim finds nothing and the second leaves "Model-GGUF".
  EXPECT_EQ(Name("owner/Model-GGUF-gguf", "x.Q8_0.gguf"), "Model-GGUF Q8_0");
  EXPECT_EQ(Name("owner/Model-GGUF", "weights.gguf"), "Model weights");
  // Label() cuts only a lower-case ".gguf", so this ending stays in the name.
  EXPECT_EQ(Name("owner/Model", "weights.GGUF"), "Model weights.GGUF");

  // Tag() does not check the id: the blank in the owner, which RepoID() would refuse, becomes a
  // dash.
  EXPECT_EQ(Tag("Some Owner/My Model-GGUF", "x.q8_0.gguf"),
            "brm-hf-some-owner-my-model:q8_0");
  EXPECT_EQ(Tag("bartowski/Qwen2.5-7B-Instruct-GGUF",
                "Qwen2.5-7B-Instruct-Q4_K_M.gguf"),
            "brm-hf-bartowski-qwen2.5-7b-instruct:q4_k_m");
  // With no label in the file name, "My Weights!" is cleaned; the dash made from "!" is at the end
  // and falls away.
  EXPECT_EQ(Tag("o/--Weird!!Name--", "My Weights!.gguf"),
            "brm-hf-o-weird-name:my-weights");
}

TEST(NamesTest, LicenceSizeAndPatterns) {
  EXPECT_EQ(Licence("", "ignored"), "not stated");
  EXPECT_EQ(Licence("other", ""), "Other");
  EXPECT_EQ(Licence("other", "Custom Licence"), "Custom Licence");
  EXPECT_EQ(Licence("MIT", ""), "MIT");
  EXPECT_EQ(Licence("apache-2.0", ""), "Apache-2.0");
  EXPECT_EQ(Licence("Llama3.1", ""), "Llama 3.1 Community");
  // The second argument counts only for the id "other", so "x" is ignored here.
  EXPECT_EQ(Licence("gpl-3.0", "x"), "gpl-3.0");

  EXPECT_EQ(Size(499999), "0 MB");
  EXPECT_EQ(Size(500000), "1 MB");
  // The unit follows the exact byte count, not the rounded one: one byte below 1 GB still shows as
  // 1000 MB.
  EXPECT_EQ(Size(999999999), "1000 MB");
  EXPECT_EQ(Size(1000000000), "1.0 GB");
  EXPECT_EQ(Size(4368439584), "4.4 GB");

  EXPECT_TRUE(Uncensored("someone/Llama-3-8B-UNCENSORED-GGUF"));
  EXPECT_TRUE(Uncensored("x/model-abliterated"));
  EXPECT_FALSE(Uncensored("ibm/granite-4.0-GGUF"));
  EXPECT_TRUE(Multipart("m-00001-of-00002.gguf"));
  // The split pattern is tied to the end of the name, so a further suffix makes it fail.
  EXPECT_FALSE(Multipart("m-00001-of-00002.gguf.part"));
  EXPECT_FALSE(Multipart("m-0001-of-0002.gguf"));

  EXPECT_EQ(ResolveURL("owner/name", "a b#?.gguf"),
            "https://huggingface.co/owner/name/resolve/main/a%20b%23%3F.gguf");
}

TEST(FileHostsTest, HubAndStorageDomainsOnly) {
  fetch::Allowlist hosts = FileHosts();
  EXPECT_TRUE(hosts.Has("huggingface.co"));
  EXPECT_TRUE(hosts.Has("cdn-lfs.huggingface.co"));
  EXPECT_TRUE(hosts.Has("cas-bridge.xethub.hf.co"));
  EXPECT_FALSE(hosts.Has("hf.co.evil.example"));
  // A listed domain covers its subdomains only after a dot; a name that merely ends in the same
  // letters is refused.
  EXPECT_FALSE(hosts.Has("evilhuggingface.co"));
  EXPECT_EQ(hosts.what, "an allowed host");
}

}  // namespace
}  // namespace brm::hf

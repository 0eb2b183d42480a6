// Command-line access to the runtime for the conformance check:
//   tool introspect --schema <file>... <query-file>
//       executes the query (an introspection query) and prints the response JSON;
//   tool execute --schema <file>... <cases.json>
//       for each case {"query", "variables"?, "root"?} executes the operation with the root value
//       bound as JSON (fields answered by the default resolver) and prints the response, one line
//       per case;
//   tool validate --schema <file>... <corpus.json>
//       for each case {"query", "variables"?, "operationName"?} prints one JSON line
//       {"valid": bool, "locations": ["line:col", ...], "messages": [...]}.
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

#include "platform/graphql/graphql.h"
#include "platform/graphql/type/build_schema.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

nlohmann::json Verdict(const std::vector<platform::graphql::language::GraphQLError>& errors) {
  nlohmann::json out;
  out["valid"] = errors.empty();
  out["locations"] = nlohmann::json::array();
  out["messages"] = nlohmann::json::array();
  for (const auto& e : errors) {
    out["messages"].push_back(e.message);
    for (const auto& l : e.locations) {
      out["locations"].push_back(std::to_string(l.line) + ":" + std::to_string(l.column));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  namespace gql = platform::graphql;
  if (argc < 3) {
    std::cerr << "usage: tool introspect|validate --schema <file>... <input>\n";
    return 2;
  }
  std::string mode = argv[1];
  std::vector<gql::type::SchemaSource> sources;
  std::string input;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--schema" && i + 1 < argc) {
      std::string path = argv[++i];
      sources.push_back({path, ReadFile(path)});
    } else {
      input = arg;
    }
  }
  try {
    gql::type::Schema schema = gql::type::BuildSchema(sources);
    if (mode == "introspect") {
      gql::Prepared p = gql::Prepare(schema, gql::Request{ReadFile(input), "", nullptr});
      if (!p.operation) {
        for (const auto& e : p.errors) std::cerr << e.ToJson().dump() << "\n";
        return 1;
      }
      gql::execution::Bindings bindings;
      auto ex = gql::execution::Execute(platform::context::Context::Background(), p.operation,
                                        bindings, std::any());
      std::cout << ex.initial.Write() << "\n";
      return ex.initial.errors.empty() ? 0 : 1;
    }
    if (mode == "execute") {
      nlohmann::ordered_json cases = nlohmann::ordered_json::parse(ReadFile(input));
      gql::execution::Bindings bindings;
      for (const auto& c : cases) {
        gql::Request req{c.at("query").get<std::string>(), c.value("operationName", ""),
                         c.value("variables", nlohmann::ordered_json())};
        gql::Prepared p = gql::Prepare(schema, std::move(req));
        if (!p.operation) {
          gql::execution::Response r;
          r.errors = p.errors;
          std::cout << r.Write() << "\n";
          continue;
        }
        auto ex = gql::execution::Execute(
            platform::context::Context::Background(), p.operation, bindings,
            std::any(nlohmann::json(c.value("root", nlohmann::ordered_json()))));
        std::cout << ex.initial.Write() << "\n";
      }
      return 0;
    }
    if (mode == "validate") {
      nlohmann::ordered_json corpus = nlohmann::ordered_json::parse(ReadFile(input));
      for (const auto& c : corpus) {
        gql::Request req{c.at("query").get<std::string>(), c.value("operationName", ""),
                         c.value("variables", nlohmann::ordered_json())};
        gql::Prepared p = gql::Prepare(schema, std::move(req));
        std::cout << Verdict(p.errors).dump() << "\n";
      }
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  std::cerr << "unknown mode " << mode << "\n";
  return 2;
}

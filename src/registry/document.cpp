#include "registry/document.hpp"

#include "acp/strict_json.hpp"

namespace kestrova::registry {

namespace {

using acp::Json;
using acp::RecordReader;
using acp::StrictJson;
using Fail = std::unexpected<std::string>;

template <class T>
using Read = std::expected<T, std::string>;

Read<std::vector<std::string>> texts(const RecordReader& r, std::string_view key) {
    std::vector<std::string> out;
    const Json* v = r.get(key);
    if (!v) return out;
    if (!v->is_array()) return Fail(r.error("`" + std::string(key) + "` must be an array of strings"));
    for (const Json& item : *v) {
        if (!item.is_string()) return Fail(r.error("`" + std::string(key) + "` must be an array of strings"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Read<std::map<std::string, std::string>> env_map(const RecordReader& r) {
    std::map<std::string, std::string> out;
    const Json* v = r.get("env");
    if (!v) return out;
    if (!v->is_object()) return Fail(r.error("`env` must be an object of strings"));
    for (auto it = v->begin(); it != v->end(); ++it) {
        if (!it->is_string()) return Fail(r.error("`env` must be an object of strings"));
        out[it.key()] = it->get<std::string>();
    }
    return out;
}

Read<PackageDistribution> package(const StrictJson& doc, const Json& value, std::string name) {
    RecordReader r(doc, value, std::move(name));
    if (auto ok = r.check({"package", "args", "env"}); !ok) return Fail(ok.error());
    auto pkg = r.text("package");
    if (!pkg) return Fail(pkg.error());
    auto args = texts(r, "args");
    if (!args) return Fail(args.error());
    auto env = env_map(r);
    if (!env) return Fail(env.error());
    return PackageDistribution{std::move(*pkg), std::move(*args), std::move(*env)};
}

Read<BinaryTarget> binary_target(const StrictJson& doc, const Json& value) {
    RecordReader r(doc, value, "BinaryTarget");
    if (auto ok = r.check({"archive", "cmd", "args", "env"}); !ok) return Fail(ok.error());
    auto archive = r.text("archive");
    if (!archive) return Fail(archive.error());
    auto cmd = r.text("cmd");
    if (!cmd) return Fail(cmd.error());
    auto args = texts(r, "args");
    if (!args) return Fail(args.error());
    auto env = env_map(r);
    if (!env) return Fail(env.error());
    return BinaryTarget{std::move(*archive), std::move(*cmd), std::move(*args), std::move(*env)};
}

Read<RegistryDistribution> distribution(const StrictJson& doc, const Json& value) {
    RecordReader r(doc, value, "RegistryDistribution");
    if (auto ok = r.check({"npx", "uvx", "binary"}); !ok) return Fail(ok.error());
    RegistryDistribution d;
    for (std::string_view key : {"npx", "uvx"}) {
        const Json* v = r.get(key);
        if (!v || v->is_null()) continue;
        auto p = package(doc, *v, key == "npx" ? "NpxDistribution" : "UvxDistribution");
        if (!p) return Fail(p.error());
        (key == "npx" ? d.npx : d.uvx) = std::move(*p);
    }
    if (const Json* v = r.get("binary"); v && !v->is_null()) {
        if (!v->is_object()) return Fail(r.error("`binary` must be an object"));
        std::map<std::string, BinaryTarget> targets;
        for (auto it = v->begin(); it != v->end(); ++it) {
            auto t = binary_target(doc, *it);
            if (!t) return Fail(t.error());
            targets[it.key()] = std::move(*t);
        }
        d.binary = std::move(targets);
    }
    return d;
}

Read<RegistryAgent> agent(const StrictJson& doc, const Json& value) {
    RecordReader r(doc, value, "RegistryAgent");
    if (auto ok = r.check({"id", "name", "version", "description", "repository", "authors", "license", "icon",
                           "distribution"});
        !ok)
        return Fail(ok.error());
    RegistryAgent a;
    for (auto [key, out] : {std::pair{"id", &a.id}, std::pair{"name", &a.name}, std::pair{"version", &a.version}}) {
        auto t = r.text(key);
        if (!t) return Fail(t.error());
        *out = std::move(*t);
    }
    if (r.get("description")) {
        auto t = r.text("description");
        if (!t) return Fail(t.error());
        a.description = std::move(*t);
    }
    for (auto [key, out] :
         {std::pair{"repository", &a.repository}, std::pair{"license", &a.license}, std::pair{"icon", &a.icon}}) {
        auto t = r.optional_text(key);
        if (!t) return Fail(t.error());
        *out = std::move(*t);
    }
    auto authors = texts(r, "authors");
    if (!authors) return Fail(authors.error());
    a.authors = std::move(*authors);
    const Json* dist = r.get("distribution");
    if (!dist) return Fail(r.error("missing field `distribution`"));
    auto d = distribution(doc, *dist);
    if (!d) return Fail(d.error());
    a.distribution = std::move(*d);
    return a;
}

}  // namespace

std::expected<RegistryResponse, std::string> decode_registry(std::string_view body) {
    auto doc = acp::parse_strict(body);
    if (!doc) return Fail(doc.error());
    RecordReader r(*doc, doc->root, "RegistryResponse");
    if (auto ok = r.check({"version", "agents"}); !ok) return Fail(ok.error());
    RegistryResponse response;
    auto version = r.text("version");
    if (!version) return Fail(version.error());
    response.version = std::move(*version);
    if (const Json* agents = r.get("agents")) {
        if (!agents->is_array()) return Fail(r.error("`agents` must be an array"));
        for (const Json& item : *agents) {
            auto a = agent(*doc, item);
            if (!a) return Fail(a.error());
            response.agents.push_back(std::move(*a));
        }
    }
    return response;
}

}  // namespace kestrova::registry

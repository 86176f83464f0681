#include "faults/models.h"

#include <cstdlib>
#include <sstream>

#include "chip_setup.h"

namespace sim::faults {

// Each model's row, in its file under models/.
extern const ModelTraits SKIP_MODEL;
extern const ModelTraits FLIP_MODEL;
extern const ModelTraits READ_MODEL;
extern const ModelTraits REG_MODEL;
extern const ModelTraits MEM_MODEL;
extern const ModelTraits BYTE_MODEL;

namespace {

// nullptr for a value no model has. No default: -Wswitch names a model without a row.
const ModelTraits *row(Model model) {
    switch (model) {
    case Model::Skip:
        return &SKIP_MODEL;
    case Model::Flip:
        return &FLIP_MODEL;
    case Model::Read:
        return &READ_MODEL;
    case Model::Reg:
        return &REG_MODEL;
    case Model::Mem:
        return &MEM_MODEL;
    case Model::Byte:
        return &BYTE_MODEL;
    }
    return nullptr;
}

std::optional<ModelSpec> parseModel(const std::string &item, std::string &why) {
    for (const ModelTraits *t : allModels()) {
        if (item == t->name)
            return ModelSpec{t->model, t->plainCount};
        const std::string counted = std::string(t->name) + ":";
        if (t->maxCount != 0 && item.rfind(counted, 0) == 0) {
            std::optional<uint32_t> n = chip::parseNumber(item.substr(counted.size()));
            if (!n || *n < 1 || *n > t->maxCount) {
                why = "\"" + item + "\": " + counted + "N takes N from 1 to " +
                      std::to_string(t->maxCount);
                return std::nullopt;
            }
            return ModelSpec{t->model, *n};
        }
    }
    why = "\"" + item + "\" is not a fault model (" + modelSyntax(false) + ")";
    return std::nullopt;
}

} // namespace

const ModelTraits &traits(Model model) {
    const ModelTraits *t = row(model);
    if (!t)
        std::abort(); // a value cast from a number no model has
    return *t;
}

const std::vector<const ModelTraits *> &allModels() {
    static const std::vector<const ModelTraits *> all = [] {
        std::vector<const ModelTraits *> rows;
        for (int m = 0; const ModelTraits *t = row(static_cast<Model>(m)); ++m)
            rows.push_back(t);
        return rows;
    }();
    return all;
}

std::string ModelSpec::name() const {
    const ModelTraits &t = traits();
    if (t.maxCount == 0 || count == t.plainCount)
        return t.name;
    return std::string(t.name) + ":" + std::to_string(count);
}

std::optional<std::vector<ModelSpec>> parseModels(const std::string &text, std::string &why) {
    std::vector<ModelSpec> models;
    std::stringstream list(text);
    std::string item;
    bool any = false;
    while (std::getline(list, item, ',')) {
        any = true;
        std::optional<ModelSpec> m = parseModel(item, why);
        if (!m)
            return std::nullopt;
        for (const ModelSpec &other : models)
            if (other.model == m->model) {
                why = "\"" + item + "\": " + other.name() + " is in the list already";
                return std::nullopt;
            }
        models.push_back(*m);
    }
    if (!any || text.empty() || text.back() == ',') {
        why = "\"" + text + "\": give one or more of " + modelSyntax(false) + ", by commas";
        return std::nullopt;
    }
    return models;
}

std::string modelSyntax(bool withHelp) {
    std::string out;
    auto form = [&](const std::string &syntax, const char *help) {
        out += (out.empty() ? "" : ", ") + syntax;
        if (withHelp)
            out += std::string(" (") + help + ")";
    };
    for (const ModelTraits *t : allModels()) {
        form(t->name, t->help);
        if (t->maxCount != 0)
            form(std::string(t->name) + ":N", t->countHelp);
    }
    return out;
}

std::string instructionWordModels() {
    std::vector<const char *> names;
    for (const ModelTraits *t : allModels())
        if (t->instructionWord)
            names.push_back(t->name);
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + std::string(names[i]);
    return out;
}

std::string ReadCorruption::describe() const {
    if (keep == 0)
        return flip == 0 ? "0" : "all ones";
    for (unsigned b = 0; b < 4; ++b)
        if (keep == ~(0xFFu << 8 * b))
            return "byte " + std::to_string(b) + (flip == 0 ? " cleared" : " set");
    for (unsigned b = 0; b < 32; ++b)
        if (flip == (1u << b))
            return "bit " + std::to_string(b);
    return "?";
}

} // namespace sim::faults

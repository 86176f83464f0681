#include "faults/models.h"

#include <sstream>

#include "chip_setup.h"

namespace sim::faults {

namespace {

uint32_t widthMask(unsigned width) {
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

} // namespace

std::string ModelSpec::name() const {
    switch (model) {
    case Model::Skip:
        return count == 1 ? "skip" : "skip:" + std::to_string(count);
    case Model::Flip:
        return "flip";
    case Model::Read:
        return "read";
    case Model::Reg:
        return "reg";
    }
    return "?";
}

std::optional<std::vector<ModelSpec>> parseModels(const std::string &text, std::string &why) {
    std::vector<ModelSpec> models;
    std::stringstream list(text);
    std::string item;
    bool any = false;
    while (std::getline(list, item, ',')) {
        any = true;
        ModelSpec m;
        if (item == "skip") {
            m.model = Model::Skip;
        } else if (item.rfind("skip:", 0) == 0) {
            std::optional<uint32_t> n = chip::parseNumber(item.substr(5));
            if (!n || *n < 1 || *n > MAX_SKIP) {
                why = "\"" + item + "\": skip:N takes N from 1 to " + std::to_string(MAX_SKIP);
                return std::nullopt;
            }
            m.model = Model::Skip;
            m.count = *n;
        } else if (item == "flip") {
            m.model = Model::Flip;
        } else if (item == "read") {
            m.model = Model::Read;
        } else if (item == "reg") {
            m.model = Model::Reg;
        } else {
            why = "\"" + item + "\" is not a fault model (skip, skip:N, flip, read, reg)";
            return std::nullopt;
        }
        for (const ModelSpec &other : models)
            if (other.model == m.model) {
                why = "\"" + item + "\": " + other.name() + " is in the list already";
                return std::nullopt;
            }
        models.push_back(m);
    }
    if (!any || text.empty() || text.back() == ',') {
        why = "\"" + text + "\": give one or more of skip, skip:N, flip, read, reg, by commas";
        return std::nullopt;
    }
    return models;
}

std::string regName(unsigned reg) {
    if (reg == 13)
        return "sp";
    if (reg == 14)
        return "lr";
    return "r" + std::to_string(reg);
}

std::string ReadCorruption::describe() const {
    if (keep == 0)
        return flip == 0 ? "0" : "all ones";
    for (unsigned b = 0; b < 32; ++b)
        if (flip == (1u << b))
            return "bit " + std::to_string(b);
    return "?";
}

unsigned readVariants(uint32_t golden, unsigned width) {
    const uint32_t ones = widthMask(width);
    return (golden != 0 ? 1u : 0u) + (golden != ones ? 1u : 0u) + width;
}

ReadCorruption readVariant(uint32_t golden, unsigned width, unsigned index) {
    const uint32_t ones = widthMask(width);
    if (golden != 0) {
        if (index == 0)
            return ReadCorruption{0, 0};
        --index;
    }
    if (golden != ones) {
        if (index == 0)
            return ReadCorruption{0, ones};
        --index;
    }
    return ReadCorruption{0xFFFFFFFFu, 1u << index};
}

} // namespace sim::faults

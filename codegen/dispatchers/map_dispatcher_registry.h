#pragma once

#include <functional>
#include <memory>
#include <string>

#include "codegen/dispatchers/factory_table.h"
#include "codegen/dispatchers/node_dispatcher.h"
#include "ir/structured_control_flow/map.h"

namespace velk::codegen {

using MapDispatcherFactory = std::function<std::unique_ptr<NodeDispatcher>(
    LanguageExtension&, StructuredVELK&, analysis::AnalysisManager&, structured_control_flow::Map&,
    InstrumentationPlan&, ArgCapturePlan&)>;

// The process-wide factories of map emitters, keyed by schedule-type name ("SEQUENTIAL",
// "CPU_PARALLEL", ...), compared byte for byte.
class MapDispatcherRegistry {
public:
    static MapDispatcherRegistry& instance();

    // Ignored when the name already has a factory.
    void register_map_dispatcher(const std::string& name, MapDispatcherFactory factory);
    // Empty when none is registered.
    MapDispatcherFactory get_map_dispatcher(const std::string& name) const;

private:
    MapDispatcherRegistry() = default;
    FactoryTable<std::string, MapDispatcherFactory> table_;
};

} // namespace velk::codegen

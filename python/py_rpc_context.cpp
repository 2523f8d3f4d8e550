/*
 * Gives Python the contexts that say where and how to reach the remote tuning service. A context
 * comes from explicit values, a file, the environment or a license token, and is then passed to a
 * function's schedule call, which only borrows it. The static build methods each chain sources
 * onto a fresh SimpleRpcContextBuilder, so no state is carried from one call to the next.
 */
#include <memory>
#include <string>
#include <unordered_map>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/bindings.h"
#include "remote/rpc_settings.h"
#include "remote/simple_rpc_context_builder.h"
#include "remote/vantorel_transfertuning_rpc_context.h"

namespace py = pybind11;

namespace velk::python {

void bind_rpc_contexts(py::module_& module) {
    using passes::rpc::RpcContext;
    using passes::rpc::SimpleRpcContext;
    using passes::rpc::SimpleRpcContextBuilder;
    using passes::rpc::VantorelTransfertuningRpcContext;

    // Assembled from default_local_address, so the help text in Python follows that constant.
    static const std::string local_server_doc =
        std::string("Use the local example server at ") + passes::rpc::default_local_address +
        "/quon (VELK_RPC_LOCAL_ADDRESS moves it)";

    // No constructor: Python only ever holds the concrete contexts, each the most derived class
    // of the object it was given.
    py::class_<RpcContext>(module, "RpcContext");

    // pybind11 needs a base class registered before a class that names it, so RpcContext,
    // SimpleRpcContext and the class derived from it must stay in this order.
    py::class_<SimpleRpcContext, RpcContext>(module, "SimpleRpcContext")
        .def(py::init<std::string, std::string, std::unordered_map<std::string, std::string>>(),
             py::arg("host"), py::arg("endpoint"), py::arg("headers"))
        .def_static(
            "build_from_file",
            [](const std::string& path) -> std::unique_ptr<RpcContext> {
                // The unique_ptr passes ownership to Python, which frees the context with its last
                // reference.
                return SimpleRpcContextBuilder().from_file(path).build(true);
            },
            py::arg("path"), "Read Server Context from JSON file")
        .def_static(
            "build_from_env",
            []() -> std::unique_ptr<RpcContext> {
                return SimpleRpcContextBuilder().from_env("VELK_RPC_CONFIG").build(true);
            },
            "Read from the file pointed to by $VELK_RPC_CONFIG")
        .def_static(
            "build_auto",
            []() -> std::unique_ptr<RpcContext> {
                // The local default is set first, then the configuration file and the header
                // variable are consulted.
                return SimpleRpcContextBuilder()
                    .initialize_local_default()
                    .from_env("VELK_RPC_CONFIG")
                    .from_header_env("RPC_HEADER")
                    .build(true);
            },
            "Use whatever config you can find to build a context. Default to local server")
        .def_static(
            "build_local",
            []() -> std::unique_ptr<RpcContext> {
                return SimpleRpcContextBuilder().initialize_local_default().build(true);
            },
            local_server_doc.c_str());

    py::class_<VantorelTransfertuningRpcContext, SimpleRpcContext>(
        module, "VantorelTransfertuningRpcContext")
        .def(py::init([](const std::string& license_token) {
                 return std::make_unique<VantorelTransfertuningRpcContext>(license_token, false);
             }),
             py::arg("license_token"))
        .def_static("from_quon_config", &VantorelTransfertuningRpcContext::from_quon_config,
                    "Read license config from an already setup QUON");
}

} // namespace velk::python

// The item tables of the device description, one group per item kind.
//
// Every kind publishes its item names in registration order; the same order
// drives registration, name dispatch and every question of that kind. The
// server shell (DDDataModel) finds a name's row and calls the kind's
// procedure for that row; the kind's builder replays the row into the host
// object through its setters.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "host/host.hpp"

namespace kvx::model {

using host::Ref;
using host::Text;

// The host services a question receives.
struct Call {
    const Ref<host::DDLKernel>& kernel;
    const Ref<host::DDLComponentModel>& model;
};

using Names = std::span<const std::u16string_view>;

// Variables ------------------------------------------------------------------
Names VariableNames();
void InitVariables(const Ref<host::DDLComponentModel>& model);
Ref<host::DDLVariable> ComputeVariableAttrs(std::size_t row, const Call& call, Ref<host::DDLVariable> obj);
Ref<host::DDLVariable> ComputeVariableValidity(std::size_t row, const Call& call, Ref<host::DDLVariable> obj);

// Commands -------------------------------------------------------------------
Names CommandNames();
void InitCommands(const Ref<host::DDLComponentModel>& model, const Ref<host::DDLItemRefList>& commandList);
Ref<host::DDLCommand> ComputeCommandAttrs(std::size_t row, const Call& call, Ref<host::DDLCommand> obj);

// Menus ----------------------------------------------------------------------
Names MenuNames();
void InitMenus(const Ref<host::DDLComponentModel>& model);
Ref<host::DDLMenu> ComputeMenuAttrs(std::size_t row, const Call& call, Ref<host::DDLMenu> obj);

// Arrays and collections -----------------------------------------------------
Names ArrayNames();
void InitArrays(const Ref<host::DDLComponentModel>& model);
Ref<host::DDLArray> ComputeArrayAttrs(std::size_t row, const Call& call, Ref<host::DDLArray> obj);

Names CollectionNames();
void InitCollections(const Ref<host::DDLComponentModel>& model);
Ref<host::DDLCollection> ComputeCollectionAttrs(std::size_t row, const Call& call, Ref<host::DDLCollection> obj);

// Relations ------------------------------------------------------------------
Names RefreshRelationNames();
Names UnitRelationNames();
void InitRelations(const Ref<host::DDLComponentModel>& model, const Ref<host::DDLItemRefList>& relationList);
Ref<host::DDLRefreshRelation> ComputeRefreshSpecifier(std::size_t row, const Call& call,
                                                      Ref<host::DDLRefreshRelation> obj);
Ref<host::DDLUnitRelation> ComputeUnitSpecifier(std::size_t row, const Call& call, Ref<host::DDLUnitRelation> obj);

// Methods --------------------------------------------------------------------
Names MethodNames();
void InitMethods(const Ref<host::DDLComponentModel>& model);
Ref<host::DDLMethod> ComputeMethodAttrs(std::size_t row, const Call& call, Ref<host::DDLMethod> obj);
Ref<host::DDLMethod> ComputeMethodValidity(std::size_t row, const Call& call, Ref<host::DDLMethod> obj);
void ExecuteMethodBody(std::size_t row, const Call& call, const Text& name, Ref<host::DDLComponent>& obj,
                       bool& inAbort);

}  // namespace kvx::model

// The two interfaces the component implements for the host:
// IKernelInformation (who the component is) and IDDDataModel (every question
// about the device description). Members in interface order.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host.hpp"

namespace kvx::host {

namespace ids {
inline constexpr std::string_view IKernelInformation = "4D50156D-83C6-443F-9E64-EA9E2CF0CB36";
inline constexpr std::string_view IDDDataModel = "A2BFC9E3-753C-4753-9783-141CAB744611";
// The standard identity of the platform's own IPicture interface. The nested namespace lets this
// string share its name with the class below.
inline constexpr std::string_view IPicture = "7BF80980-BF32-101A-8BBB-00AA00300CAB";
}  // namespace ids

// A picture object made from an icon resource: the icon's image, as the
// platform's picture objects carry it.
class IPicture : public virtual HostObject {
public:
    virtual std::int32_t Width() = 0;
    virtual std::int32_t Height() = 0;
    // The icon image resource the picture was loaded from (header, pixels, mask).
    virtual const std::vector<std::uint8_t>& ImageBytes() = 0;
};

// No call here takes a kernel or a model, unlike the Compute calls of IDDDataModel. HostObject is
// a virtual base in both interfaces, so one object can implement the two and still have a single
// HostObject part.
class IKernelInformation : public virtual HostObject {
public:
    virtual Ref<IPicture> ManufacturerIcon() = 0;
    virtual Text ManufacturerName() = 0;
    virtual Ref<IPicture> DeviceIcon() = 0;
    virtual Text DeviceName() = 0;
    virtual Text DeviceDescription() = 0;
    virtual Text ExternalHelpFile() = 0;
    virtual Text StdMenuEntry(std::int32_t menuId) = 0;
    virtual Text ExtMenuEntry(std::int32_t menuId) = 0;
    // Returns nothing; answers come back through the four arguments. They are mutable references,
    // index included, so pass variables of your own and don't count on their old values
    // afterwards.
    virtual void GetExtMenuDescription(Variant& index, Variant& applicationId, Variant& name,
                                       Variant& description) = 0;
    virtual Text ServerPath() = 0;
    virtual Text ServerName() = 0;
    virtual Text GetLocalVersion() = 0;
};

// The Init calls take the model with a list of commands and one of relations, for a whole kind of
// item at a time. The Compute calls handle one item, given by name and object, and also take the
// kernel.
class IDDDataModel : public virtual HostObject {
public:
    using Kernel = Ref<DDLKernel>;
    using Model = Ref<DDLComponentModel>;
    using List = Ref<DDLItemRefList>;

    virtual Ref<Collection> GetCompilerAttrs() = 0;
    // The eight Init calls share this signature and return no status, so a mix-up between them is
    // not caught by the compiler.
    virtual void InitVariables(const Model& model, const List& commands, const List& relations) = 0;
    virtual void InitCommands(const Model& model, const List& commands, const List& relations) = 0;
    virtual void InitCollections(const Model& model, const List& commands, const List& relations) = 0;
    virtual void InitMenus(const Model& model, const List& commands, const List& relations) = 0;
    virtual void InitEditDisplays(const Model& model, const List& commands, const List& relations) = 0;
    virtual void InitMethods(const Model& model, const List& commands, const List& relations) = 0;
    virtual void InitRelations(const Model& model, const List& commands, const List& relations) = 0;
    virtual void InitArrays(const Model& model, const List& commands, const List& relations) = 0;
    // The object is both passed by mutable reference and returned. An implementation may therefore
    // put another object into the caller's handle, so don't assume that obj is unchanged after the
    // call.
    virtual Ref<DDLArray> ComputeArrayAttrs(const Kernel& kernel, const Model& model, const Text& name,
                                            Ref<DDLArray>& obj) = 0;
    virtual Ref<DDLCommand> ComputeCmdAttrs(const Kernel& kernel, const Model& model, const Text& name,
                                            Ref<DDLCommand>& obj) = 0;
    virtual Ref<DDLCollection> ComputeCollectionAttrs(const Kernel& kernel, const Model& model,
                                                      const Text& name, Ref<DDLCollection>& obj) = 0;
    virtual Ref<DDLEditDisplay> ComputeEditDisplayAttrs(const Kernel& kernel, const Model& model,
                                                        const Text& name, Ref<DDLEditDisplay>& obj) = 0;
    virtual Ref<DDLMenu> ComputeMenuAttrs(const Kernel& kernel, const Model& model, const Text& name,
                                          Ref<DDLMenu>& obj) = 0;
    virtual Ref<DDLMethod> ComputeMethodAttrs(const Kernel& kernel, const Model& model, const Text& name,
                                              Ref<DDLMethod>& obj) = 0;
    // InitRelations is one call, but computing is split by kind: refresh, unit and write-as-one
    // have their own object types, so a caller must know the kind first.
    virtual Ref<DDLRefreshRelation> ComputeRefreshSpecifier(const Kernel& kernel, const Model& model,
                                                            const Text& name, Ref<DDLRefreshRelation>& obj) = 0;
    virtual Ref<DDLUnitRelation> ComputeUnitSpecifier(const Kernel& kernel, const Model& model, const Text& name,
                                                      Ref<DDLUnitRelation>& obj) = 0;
    virtual Ref<DDLVariable> ComputeVarAttrs(const Kernel& kernel, const Model& model, const Text& name,
                                             Ref<DDLVariable>& obj) = 0;
    virtual Ref<DDLWriteAsOneRelation> ComputeWriteAsOneSpecifier(const Kernel& kernel, const Model& model,
                                                                  const Text& name,
                                                                  Ref<DDLWriteAsOneRelation>& obj) = 0;
    // Takes a handle to the general DDLComponent, not to DDLMethod, and a mutable reference needs
    // a variable of exactly that handle type. inAbort can carry a value both ways: set it before
    // the call and read it again afterwards.
    virtual void ExecuteMethodBody(const Kernel& kernel, const Model& model, const Text& name,
                                   Ref<DDLComponent>& obj, bool& inAbort) = 0;
    virtual bool ComputeMethodValidity(const Kernel& kernel, const Model& model, const Text& name,
                                       Ref<DDLMethod>& obj) = 0;
    // Same signature as ComputeVarAttrs, so calling one for the other compiles without a warning.
    virtual Ref<DDLVariable> ComputeVarType(const Kernel& kernel, const Model& model, const Text& name,
                                            Ref<DDLVariable>& obj) = 0;
    // The answer is the returned bool, yet obj is a mutable reference here too and may be changed
    // by the question.
    virtual bool ComputeVarValidity(const Kernel& kernel, const Model& model, const Text& name,
                                    Ref<DDLVariable>& obj) = 0;
};

}  // namespace kvx::host

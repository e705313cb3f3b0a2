// Class and interface identities of the host's classes, as the host's type
// libraries declare them. Objects are created by these identities.
#pragma once

#include <string_view>

namespace kvx::host::ids {

// Host libraries.
inline constexpr std::string_view KVXHartCompsLibrary = "5E86A626-92F9-11D4-80F3-00E0291221F9";  // version 0.24
inline constexpr std::string_view KVXHartTypesLibrary = "016E9347-5C94-11D4-80BA-00E0291221F9";  // version 0.20

// Item model.
inline constexpr std::string_view DDLItemRef = "729158C8-9D51-4DB2-96AA-0E9801C2A6FB";
inline constexpr std::string_view DDLKernel = "81E3260C-81E3-42E8-BDDA-2DF28035E89A";
inline constexpr std::string_view DDLComponentModel = "06F7F2DA-823A-488E-BEE9-1B0CEA3A8AB8";
inline constexpr std::string_view DDLComponent = "C18E4D99-DC67-4A6D-95D3-93CC1E524FC0";
inline constexpr std::string_view DDLComponentList = "AB34147E-4AB9-4BAC-94B2-CA14E045AA6A";
inline constexpr std::string_view DDLMessageList = "305815AB-D4E1-48CB-9C91-A488CF9D8351";
inline constexpr std::string_view DDLItemRefList = "AD40BF40-83D5-4628-9DCA-40D6D81A7B55";

// Variables.
inline constexpr std::string_view DDLVariable = "53E47713-8A46-4618-8BA4-F6BF4F85791C";
inline constexpr std::string_view DDLVarType = "934F2C43-D1F5-4925-B7A6-BC9D4B35A663";
inline constexpr std::string_view DDLClassFlags = "5CC55F24-6F93-4BE8-A475-6DB710714EEA";
inline constexpr std::string_view DDLEnumValue = "4866107D-0C09-4B67-99E1-A6855464A12D";
inline constexpr std::string_view DDLBitEnumValue = "109B4D45-C07A-419D-89F4-3415360DF3A0";
inline constexpr std::string_view DDLStatusClass = "C9BB3A6D-F289-4720-ABB4-BB1D373F64BB";
inline constexpr std::string_view DDLOutputClassList = "708DD2CC-B4DC-4355-89F8-AE6C4A2D5747";
inline constexpr std::string_view DDLOutputClass = "BC0C6444-84BF-4A1C-B8E8-DF35669CBB39";
inline constexpr std::string_view DDLVarDefaultList = "720A70A7-6CA6-47CD-9A77-F1C738E68D5D";

// Commands.
inline constexpr std::string_view DDLCommand = "29D1D983-F0C9-427E-9A68-DB10BEBA5591";
inline constexpr std::string_view DDLTransaction = "E9F8FF91-7CD8-4C13-B3B3-45581D531B06";
inline constexpr std::string_view DDLTransactionList = "5BD2588E-7C26-49BD-BD8D-362F0D2F6814";
inline constexpr std::string_view DDLDataItem = "DD5CB9B1-A8DD-40AB-9B5A-13276AF39AD7";
inline constexpr std::string_view DDLDataItemList = "1DC761BE-0F8F-4E9B-B382-BD04103EE901";
inline constexpr std::string_view DDLResponseCode = "E668B141-0B03-4BD3-8CA9-F647384D557A";
inline constexpr std::string_view DDLResponseCodeList = "C8179C22-17C2-4D5A-B3C8-C898A6161BC5";

// Menus.
inline constexpr std::string_view DDLMenu = "71A9BCB3-6585-4712-9427-628AFB756EAE";
inline constexpr std::string_view DDLMenuItem = "9DF5AE3C-B0EC-4F1A-B9C5-94840FADEF25";
inline constexpr std::string_view DDLMenuItemList = "39B1614C-C2A1-44C0-983D-AC80F35A439F";

// Arrays and collections.
inline constexpr std::string_view DDLArray = "2ED13D44-6B37-4FF8-B343-691472BFBD79";
inline constexpr std::string_view DDLArrayElement = "A424A6FE-1A8A-4FC0-B4F7-CFFC5F806249";
inline constexpr std::string_view DDLArrayElementList = "F78CECCD-B492-47D0-A3EE-B9B3A1C4CC6E";
inline constexpr std::string_view DDLCollection = "E149AA3C-CAC2-41F6-9422-A95A28C23D57";
inline constexpr std::string_view DDLCollectionMember = "DE9F05D9-A87F-47D9-A778-32140C990001";
inline constexpr std::string_view DDLCollectionMemberList = "BB9DCF7C-D9DF-4B9F-8461-AA679EB916C7";

// Relations.
inline constexpr std::string_view DDLRefreshRelation = "27B73E28-B221-481B-8D13-99DA6223CFC3";
inline constexpr std::string_view DDLUnitRelation = "31036A71-7A8C-4461-8781-5820FEE01AC9";
inline constexpr std::string_view DDLRefList = "B48AA6E3-EBF7-41C6-89B2-A438AA4A8948";
inline constexpr std::string_view DDLEditDisplay = "21A67C18-87D8-4B3A-845B-C9CF43A9370C";
inline constexpr std::string_view DDLWriteAsOneRelation = "9C460D32-7875-4A39-8503-3463865B3090";

// Methods.
inline constexpr std::string_view DDLMethod = "1298B72F-778F-4C42-A474-5E869F3D1ACD";
inline constexpr std::string_view DDLMethodClassFlags = "851B0CE9-6A03-4E94-AC6C-1C57F17407D1";
inline constexpr std::string_view DDLMethodContext = "5AFF905E-32F9-4CDA-B077-3DC1C6A0B9C7";
// The second interface every method context answers to; acquired, never called.
inline constexpr std::string_view DDLMethodContextSecond = "01E31822-B09F-4258-ACF4-70C3459032B8";
inline constexpr std::string_view DDLMethodValue = "E89BA353-53C6-4EFB-8F96-E8B5B987449C";
// Keyed value collection (method locals, compiler attributes). Fixed here once.
inline constexpr std::string_view Collection = "7B2C4E10-5A31-4C8E-9E0B-3F1D2A6C8B41";

}  // namespace kvx::host::ids

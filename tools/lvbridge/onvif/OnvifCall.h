#pragma once

#include <string>

#include "OnvifService.h"
#include "OnvifXml.h"

namespace lvbridge::onvif {

// One request on its way through the services (private to them).
struct OnvifService::Call {
    const OnvifRequest& request;
    const VirtualDevice& device;
    const xmlNode* operation;  // the Body's element
    SoapWriter out;
    // Set by an operation that answers with a fault instead.
    bool fault = false;
    bool faultSender = true;
    const char* faultCode = nullptr;
    const char* faultSubcode = nullptr;
    std::string faultReason;

    Call(const OnvifRequest& r, const VirtualDevice& d, const xmlNode* op)
        : request(r), device(d), operation(op) {}
    void Refuse(bool sender, const char* code, const char* subcode, std::string reason) {
        fault = true;
        faultSender = sender;
        faultCode = code;
        faultSubcode = subcode;
        faultReason = std::move(reason);
    }
    bool Is(const char* ns, const char* name) const { return IsElement(operation, ns, name); }
};

}  // namespace lvbridge::onvif

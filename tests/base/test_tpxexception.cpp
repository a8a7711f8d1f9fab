/*
 * Checks the message that TPXException composes from its fields, that a TPXConstructorException
 * caught through its base keeps them, and what a new TPXUserEvent carries.
 */
#include "tpxconstructorexception.h"
#include "tpxuserevent.h"

#include <gtest/gtest.h>

namespace {

TEST(TPXException, DefaultMessage) {
    TPXException e;
    std::string text;
    e.getMessage(text);
    EXPECT_EQ(text, "Exception Nr. 0 in . : ");
}

TEST(TPXException, ConstructorExceptionCaughtAsBaseKeepsAllFields) {
    try {
        TPXConstructorException e;
        e.set("TSmartcard", "TSmartCard(ADevice* device,int keepOpen)", 1,
              "ParamError: keepOpen must be 0 or 1", "detail");
        // The handler takes the exception by reference, so the derived object is not cut down to
        // its base. Its return leaves FAIL() for the case that the handler did not run.
        throw e;
    } catch (const TPXException& caught) {
        std::string text;
        caught.getMessage(text);
        EXPECT_EQ(text, "Exception Nr. 1 in TSmartcard.TSmartCard(ADevice* device,int keepOpen) : "
                        "ParamError: keepOpen must be 0 or 1");
        EXPECT_EQ(caught.description, "detail");
        EXPECT_EQ(caught.errorNo, 1);
        return;
    }
    FAIL() << "not caught";
}

TEST(TPXUserEvent, NewEvent) {
    TPXUserEvent event(1516, "text");
    // 1000 is QEvent::User, the first type number Qt leaves to applications.
    EXPECT_EQ(static_cast<int>(event.type()), 1000);
    EXPECT_EQ(event.code, 1516);
    EXPECT_EQ(event.text, "text");
    EXPECT_TRUE(event.values.isEmpty());
    event.setText("other");
    EXPECT_EQ(event.text, "other");
    QEvent* asEvent = &event;
    EXPECT_NE(dynamic_cast<TPXUserEvent*>(asEvent), nullptr);
}

} // namespace

/*
 * Passes the window preferences through to the application model and holds no values of its own.
 * Reads and writes go straight to m_model, and the model's change signals are relayed as this
 * object's own, so bindings also follow changes made elsewhere in the model.
 */
#include "WindowPreferences.h"

#include "ApplicationModel.h"

namespace qm::ui {

// The model becomes the QObject parent and so deletes this object, which is why a plain reference
// to it is enough.
WindowPreferences::WindowPreferences(ApplicationModel& model) : QObject(&model), m_model(model)
{
    connect(&model, &ApplicationModel::sidebarWidthChanged, this, &WindowPreferences::sidebarWidthChanged);
    connect(&model, &ApplicationModel::appearanceChanged, this, &WindowPreferences::appearanceChanged);
    // This relay also refreshes transcriptScale, which has no signal of its own.
    connect(&model, &ApplicationModel::textSizeChanged, this, &WindowPreferences::textSizeChanged);
    connect(&model, &ApplicationModel::enterToSendChanged, this, &WindowPreferences::enterToSendChanged);
}

double WindowPreferences::sidebarWidth() const { return m_model.sidebarWidth(); }
void WindowPreferences::setSidebarWidth(double value) { m_model.setSidebarWidth(value); }
QString WindowPreferences::appearance() const { return m_model.appearanceText(); }
void WindowPreferences::setAppearance(const QString& value) { m_model.setAppearanceText(value); }
QString WindowPreferences::textSize() const { return m_model.textSizeText(); }
void WindowPreferences::setTextSize(const QString& value) { m_model.setTextSizeText(value); }
bool WindowPreferences::enterToSend() const { return m_model.enterToSend(); }
void WindowPreferences::setEnterToSend(bool value) { m_model.setEnterToSend(value); }
double WindowPreferences::transcriptScale() const { return m_model.transcriptScale(); }
void WindowPreferences::applyAppearance() { m_model.applyAppearance(); }
void WindowPreferences::adjustTextSize(int step) { m_model.adjustTextSize(step); }

} // namespace qm::ui

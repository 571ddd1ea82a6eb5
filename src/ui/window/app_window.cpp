// The window side of the application object: its creation for the run loop (the theme
// first, the logo texture once the object has started) and the logo.
#include "app/app.h"
#include "ui/theme.h"
#include "ui/window/icon.h"

namespace quorvane {

std::unique_ptr<App> App::create(Gui& gui, std::vector<std::string> args) {
    return create(gui, std::move(args), AppServices{});
}

std::unique_ptr<App> App::create(Gui& gui, std::vector<std::string> args, std::unique_ptr<FileDialogs> dialogs) {
    AppServices services;
    services.file_dialogs = std::move(dialogs);
    return create(gui, std::move(args), std::move(services));
}

std::unique_ptr<App> App::create(Gui& gui, std::vector<std::string> args, AppServices services) {
    std::unique_ptr<App> app(new App(gui, std::move(args), std::move(services)));
    apply_theme();  // colours of panels, windows and widgets, then the shared spacing
    app->start_up();
    app->logo = logo_texture(gui);
    return app;
}

Texture logo_texture(Gui& gui) {
    return gui.create_texture(unpremultiplied(render_svg_icon(EMBEDDED_LOGO_SVG, 128)));
}

}  // namespace quorvane

// QelDisplay_cl (Quelta::Display): the visible screen area: the viewport of the main render context
// and the view size.
#pragma once

class QelDisplay_cl
{
public:
    QelDisplay_cl() = default;
    QelDisplay_cl(const QelDisplay_cl&) = delete;
    QelDisplay_cl& operator=(const QelDisplay_cl&) = delete;

    // False while there is no main render context; otherwise the main context's viewport becomes
    // (x, y, viewWidth, viewHeight). The mode size is not used.
    bool DefineViewport(int modeWidth, int modeHeight, int viewWidth, int viewHeight, int x, int y);
    // The view size of the current render context as the renderer reads it.
    void GetViewSize(int& width, int& height) const;
    // A world length at that distance in on-screen units: the horizontal projection scale times the
    // current render context's width over the distance; 0 for distances up to 0.0001.
    float GetOnScreenLengthScale(float distance) const;

    // Screen text with the debug font (every font argument is accepted and not used), drawn at once
    // in the current render context with the default text colour, white.
    void ShowMessage(const char* text, short font, short x, short y);
    // The text centred across the view at y.
    void ShowCenteredString(const char* text, short font, short y);
    // Width: per character its glyph width + 1, or half the font height for a blank or a character
    // without glyph; height: the font height.
    void GetStringDimension(const char* text, short font, int& width, int& height) const;
};

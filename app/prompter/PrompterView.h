#pragma once
// The script over the live preview, seen only by the user: a dark veil, the text in large white type
// with a shadow, a reading line at 30 % of the height marked by an orange triangle, and the words
// already read dimmed. It scrolls at a steady speed while the prompter plays and otherwise glides on a
// critically damped spring to the reading position the voice following moves. Clicks pass through
// to the preview; the wheel over it moves the text by hand. Main thread.

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QWheelEvent;

namespace platform {
class Defaults;
}
namespace teleprompter {
class Prompter;
}

namespace app {

enum class PrompterFont { system, rounded, serif, mono };
// "System", "Rounded", "Serif", "Mono"; none for any other name.
std::optional<PrompterFont> prompterFontNamed(const QString& name);
QString prompterFontName(PrompterFont font);
QFont prompterFont(PrompterFont font, double size);

// The stored look and speed, shared with the Script tab.
struct PrompterLook {
    PrompterFont font = PrompterFont::system;
    double size = 34;
    double spacing = 0.35;
    double speed = 40;
    static PrompterLook stored(const platform::Defaults& defaults);
};

class PrompterView : public QWidget {
    Q_OBJECT
public:
    // Reads the look from `defaults` at every tick when given (the overlay); tests set it by hand.
    PrompterView(teleprompter::Prompter& prompter, platform::Defaults* defaults, QWidget* parent = nullptr);
    ~PrompterView() override;

    void setStyle(PrompterFont font, double size, double spacing);
    void setSpeed(double pointsPerSecond) { speed_ = pointsPerSecond; }
    // Media time in seconds (default: the prompter's clock).
    void setClock(std::function<double()> clock) { clock_ = std::move(clock); }

    void tick();
    void jumpToWord(double word);
    double offsetForWord(double position);
    int wordAtOffset(double offset);
    // Stops the tick timer and lets the wheel go.
    void stop();

    double offset() const { return offset_; }
    void setOffset(double offset) { offset_ = offset; }
    double velocity() const { return velocity_; }
    double margin() const;
    double textWidth() const;
    double readingLine() const { return 0.3 * height(); }
    // The laid-out text's height.
    double textHeight();
    double lineSpacing() const;
    double paragraphSpacing() const;
    int dimmedUpTo() const { return dimmedUpTo_; }
    bool timerRunning() const { return timer_.isActive(); }

    static constexpr double springTime = 0.45;
    static constexpr double manualPause = 0.6;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relayout();
    // The text's two layers (its shadow, its white glyphs) drawn once over a band of the document
    // three views tall around `top`; each paint only places the band and dims what was read.
    void drawBand(double top);
    // Where the words already read show (from the text's start to the end of the last word heard),
    // with the band drawn at `textAt`.
    QRegion readArea(QPointF textAt);
    // Handles a wheel event of this window over the view; false to let it pass.
    bool manualScroll(QObject* watched, QWheelEvent* event);
    void applyWidth();

    teleprompter::Prompter& p_;
    platform::Defaults* defaults_;
    std::function<double()> clock_;
    QTextDocument doc_;
    struct Style {
        PrompterFont font;
        double size;
        double spacing;
    };
    std::optional<Style> style_;
    qint64 shownVersion_ = -1;
    int dimmedUpTo_ = -1;
    int dimEnd_ = 0;  // characters dimmed (the end of the last word heard)
    double speed_ = 40;
    double offset_ = 0;
    double velocity_ = 0;
    double lastTick_ = 0;
    double manualUntil_ = 0;
    QTimer timer_;
    bool watching_ = false;
    struct Band {
        QImage shadow, text;
        double top = 0;  // document y of the band's first row
        bool valid = false;
    } band_;
};

}  // namespace app

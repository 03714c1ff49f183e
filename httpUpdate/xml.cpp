/*
 * Reads the update descriptor with a streaming XML reader. readXml visits each start element and
 * matches it against a fixed, ordered list of name fragments. A matched element's whole text goes
 * into the matching output, and ISUPDATE's text is turned into a flag by isUpdateFlag. The outputs
 * are never reset, so the caller's starting values stand for elements that are absent.
 */
#include "xml.h"

#include <QXmlStreamReader>

bool Xml::isUpdateFlag(const QString &text)
{
    return !(text.isEmpty() || text == QLatin1String("0") ||
             text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

void Xml::readXml(const QString &text, bool &isUpdate, QString &version, QString &downloadUrl,
                  QString &appName, QString &dataText, QStringList &logLines)
{
    enum class Kind { Version, IsUpdate, Path, AppName, Data, Log };
    struct Element
    {
        QLatin1String name;
        Kind kind;
    };
    // Tested in this order: the first name the element's name contains decides.
    static const Element kElements[] = {
        {QLatin1String("VER"), Kind::Version}, {QLatin1String("ISUPDATE"), Kind::IsUpdate},
        {QLatin1String("PATH"), Kind::Path},   {QLatin1String("APPNAME"), Kind::AppName},
        {QLatin1String("DATA"), Kind::Data},   {QLatin1String("LOG"), Kind::Log},
    };

    QXmlStreamReader reader(text);
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        const Element *match = nullptr;
        for (const Element &element : kElements) {
            // This is a substring test, so the order of the table decides. For example, an element
            // named APPVERSION contains VER and is read as the version, not the app name.
            if (name.contains(element.name)) {
                match = &element;
                break;
            }
        }
        if (!match)
            continue; // its children are visited in turn

        // readElementText consumes everything up to the matching end element, and the loop resumes
        // after it. An element holding child elements sets an error here, and that stops the whole
        // read.
        const QString value = reader.readElementText();
        if (reader.hasError())
            break;
        switch (match->kind) {
        case Kind::Version:
            version = value;
            break;
        case Kind::IsUpdate:
            isUpdate = isUpdateFlag(value);
            break;
        case Kind::Path:
            downloadUrl = value;
            break;
        case Kind::AppName:
            appName = value;
            break;
        case Kind::Data:
            dataText = value;
            break;
        case Kind::Log:
            // Each LOG element adds one entry, so an empty LOG element still appends an empty
            // string.
            logLines.append(value);
            break;
        }
    }
}

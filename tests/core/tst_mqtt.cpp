// Publishing a line to an MQTT broker: the broker address and payloads as pure functions, the
// reading queue, and velduo watch --mqtt as a process against a real Mosquitto this test
// starts, with a simulated line.
#include "codec/blocks.h"
#include "codec/brokerurl.h"
#include "codec/errortext.h"
#include "codec/sitepayloads.h"
#include "core/devices/mqttclient.h"
#include "core/devices/sitepublisher.h"
#include "sim/sensorbus.h"
#include "support/broker.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A sensor's state after one poll, as a publisher keeps it.
SensorState stateAfter(const Reading& reading)
{
    SensorState state(reading.addr, reading.baudrate);
    state.take(reading);
    return state;
}

struct Message
{
    QString topic;
    QByteArray payload;
    bool retained;
};

// A subscriber through the core's client: everything under a prefix, in order of arrival.
class Subscriber
{
public:
    Subscriber(int port, const QString& filter, const QString& id = QString(),
               const MqttSettings& base = MqttSettings())
    {
        MqttSettings settings = base;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = port;
        settings.clientId = id.isEmpty() ? QStringLiteral("tester-%1").arg(qintptr(this)) : id;
        settings.cleanSession = id.isEmpty();
        QObject::connect(&client, &MqttClient::message, &client,
                         [this](const QString& topic, const QByteArray& payload, bool retained) {
                             messages.append({topic, payload, retained});
                         });
        client.subscribe(filter, 1);
        QString why;
        opened = client.open(settings, &why);
    }

    QVector<Message> on(const QString& topic) const
    {
        QVector<Message> found;
        for (const Message& message : messages)
            if (message.topic == topic)
                found.append(message);
        return found;
    }
    // The readings' payloads, in order of arrival.
    QVector<QJsonObject> readings() const
    {
        QVector<QJsonObject> found;
        for (const Message& message : messages)
            if (message.topic.contains(QLatin1String("/reading/")))
                found.append(QJsonDocument::fromJson(message.payload).object());
        return found;
    }

    MqttClient client;
    bool opened = false;
    QVector<Message> messages;
};

// The sequence numbers, duplicates (a QoS-1 message sent again) removed; false when a new
// number is not the next one.
bool inOrderWithoutGaps(const QVector<QJsonObject>& readings, qint64* last)
{
    *last = 0;
    for (const QJsonObject& reading : readings) {
        const qint64 seq = qint64(reading.value("seq").toDouble());
        if (seq <= *last)
            continue;
        if (seq != *last + 1)
            return false;
        *last = seq;
    }
    return true;
}

QProcess* startVelduo(QObject* parent, const QStringList& args,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    auto* process = new QProcess(parent);
    QProcessEnvironment clean = env;
    clean.remove(QStringLiteral("VELDUO_PORT"));
    process->setProcessEnvironment(clean);
    process->start(QStringLiteral(VEL_VELDUO), args);
    return process;
}

// A program run to its end with exit code 0.
bool runTool(const QString& program, const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// Certificates made by openssl for the TLS tests: a CA and another CA, the broker's
// certificate for localhost, one for another name, an expired one, a client certificate, and
// a folder of trusted CAs as the system keeps them, holding the CA.
class Pki
{
public:
    bool make()
    {
        if (made)
            return true;
        const QStringList key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                              "-nodes"};
        for (const char* ca : {"ca", "other-ca"})
            if (!runTool("openssl",
                         QStringList{"req", "-x509"} + key +
                             QStringList{"-days", "2", "-subj",
                                         QStringLiteral("/CN=velduo test %1").arg(ca), "-keyout",
                                         file(ca, ".key"), "-out", file(ca, ".pem")}))
                return false;
        const auto issue = [&](const char* name, const char* subject, const QByteArray& names,
                               const char* days) {
            return writeFile(file(name, ".ext"), names + "\n") &&
                   runTool("openssl",
                           QStringList{"req"} + key +
                               QStringList{"-subj", subject, "-keyout", file(name, ".key"), "-out",
                                           file(name, ".csr")}) &&
                   runTool("openssl",
                           {"x509", "-req", "-in", file(name, ".csr"), "-CA", file("ca", ".pem"),
                            "-CAkey", file("ca", ".key"), "-CAcreateserial", "-days", days,
                            "-extfile", file(name, ".ext"), "-out", file(name, ".pem")});
        };
        if (!issue("server", "/CN=localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1", "2") ||
            !issue("wrongname", "/CN=elsewhere.invalid", "subjectAltName=DNS:elsewhere.invalid",
                   "2") ||
            // Valid until yesterday.
            !issue("expired", "/CN=localhost", "subjectAltName=DNS:localhost", "-1") ||
            !issue("client", "/CN=line1", "extendedKeyUsage=clientAuth", "2"))
            return false;
        if (!QDir(dir.path()).mkpath("trusted") || !QDir(dir.path()).mkpath("untrusted") ||
            !QFile::copy(file("ca", ".pem"), dir.filePath("trusted/ca.pem")) ||
            !runTool("openssl", {"rehash", dir.filePath("trusted")}))
            return false;
        made = true;
        return true;
    }
    QString file(const char* name, const char* suffix) const
    {
        return dir.filePath(QLatin1String(name) + QLatin1String(suffix));
    }
    // The lines of a TLS listener with this certificate.
    QByteArray listener(const char* cert, bool requireClient) const
    {
        return "cafile " + QFile::encodeName(file("ca", ".pem")) + "\ncertfile " +
               QFile::encodeName(file(cert, ".pem")) + "\nkeyfile " +
               QFile::encodeName(file(cert, ".key")) + "\nallow_anonymous true\n" +
               (requireClient ? "require_certificate true\n" : "");
    }

    QTemporaryDir dir;
    bool made = false;
};

// Takes connections on a free port and resets them at once, closes them, or keeps them
// without a word.
class OddListener : public QObject
{
public:
    enum Kind
    {
        Resets,
        Closes,
        Silent
    };
    explicit OddListener(Kind kind) : kind(kind)
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                if (this->kind == Silent)
                    continue; // kept, a child of the server
                if (this->kind == Resets) {
                    // No lingering: the close sends a reset.
                    const linger none{1, 0};
                    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &none,
                                 sizeof none);
                }
                socket->abort();
                socket->deleteLater();
            }
        });
    }
    bool listen() { return server.listen(QHostAddress::LocalHost); }
    int port() const { return server.serverPort(); }

private:
    Kind kind;
    QTcpServer server;
};

// Waits for a velduo without blocking this thread's event loop (a listener of the test may
// need it): its stderr gathered in *err.
bool finishes(QProcess* velduo, QString* err, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (velduo->state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(50);
    *err += QString::fromUtf8(velduo->readAllStandardError());
    return velduo->state() == QProcess::NotRunning;
}

// Waits until velduo's stderr holds the words, then ends it with SIGINT; its exit code. With
// code 6 expected, velduo ends by itself instead.
int toldThenInterrupted(QProcess* velduo, const QString& words, QString* err, int timeoutMs,
                        int expected = 130)
{
    if (!velduo->waitForStarted(20000))
        return -1;
    if (expected != 130)
        return finishes(velduo, err, timeoutMs) ? velduo->exitCode() : -1;
    QDeadlineTimer deadline(timeoutMs);
    while (!err->contains(words) && velduo->state() == QProcess::Running &&
           !deadline.hasExpired()) {
        QTest::qWait(50);
        *err += QString::fromUtf8(velduo->readAllStandardError());
    }
    if (velduo->state() == QProcess::Running)
        ::kill(pid_t(velduo->processId()), SIGINT);
    if (!finishes(velduo, err, 20000))
        return -1;
    return velduo->exitCode();
}

} // namespace

class TestMqtt : public QObject
{
    Q_OBJECT

    sim::SensorBus bus;
    QTemporaryDir dir;
    Pki pki;

    QString port() const { return bus.slavePath(); }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(bus.open(&error), qPrintable(error));
        QVERIFY(dir.isValid());
        bus.addSensor(1, 9600, SensorType::Voltage);
        bus.addSensor(2, 9600, SensorType::Temperature);
        bus.addSensor(3, 38400, SensorType::Voltage);
    }

    void init() { bus.clearLog(); }

    void brokerUrl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("default port")
            << "mqtt://broker.local" << true << false << "broker.local" << 1883;
        QTest::newRow("tls default port")
            << "mqtts://10.0.0.5" << true << true << "10.0.0.5" << 8883;
        QTest::newRow("port") << "mqtt://h:1" << true << false << "h" << 1;
        QTest::newRow("highest port") << "mqtts://h:65535" << true << true << "h" << 65535;
        QTest::newRow("ipv6") << "mqtt://[fe80::1]:1884" << true << false << "fe80::1" << 1884;
        QTest::newRow("port 0") << "mqtt://h:0" << false << false << "" << 0;
        QTest::newRow("port too high") << "mqtt://h:65536" << false << false << "" << 0;
        QTest::newRow("other scheme") << "http://h" << false << false << "" << 0;
        QTest::newRow("no scheme") << "broker:1883" << false << false << "" << 0;
        QTest::newRow("no host") << "mqtt://:1883" << false << false << "" << 0;
        QTest::newRow("user and password") << "mqtt://u:secret@h" << false << false << "" << 0;
        QTest::newRow("path") << "mqtt://h/x" << false << false << "" << 0;
        QTest::newRow("bad host") << "mqtt://-h" << false << false << "" << 0;
        QTest::newRow("ipv6 without brackets") << "mqtt://fe80::1" << false << false << "" << 0;
        QTest::newRow("not ipv6 in brackets") << "mqtt://[host]" << false << false << "" << 0;
        QTest::newRow("empty") << "" << false << false << "" << 0;
    }

    void brokerUrl()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        broker::Url url;
        QString why;
        QCOMPARE(broker::parseUrl(text, &url, &why), ok);
        if (!ok) {
            // Named as given, but for a password.
            QVERIFY2(!why.contains(QLatin1String("secret")), qPrintable(why));
            QVERIFY2(why.contains(text.contains('@') ? "u:***@h" : text), qPrintable(why));
            return;
        }
        QFETCH(bool, tls);
        QFETCH(QString, host);
        QFETCH(int, port);
        QCOMPARE(url.tls, tls);
        QCOMPARE(url.host, host);
        QCOMPARE(url.port, port);
        // What the messages name parses back to the same broker.
        broker::Url again;
        QVERIFY(broker::parseUrl(broker::urlText(url), &again, &why));
        QCOMPARE(again.host, host);
        QCOMPARE(again.port, port);
    }

    void topics_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("plain") << "line7"
                               << "/dev/ttyUSB0"
                               << "velduo/line7/ttyUSB0";
        QTest::newRow("wildcards in the host name") << "a+b#c"
                                                    << "/dev/ttyS1"
                                                    << "velduo/a_b_c/ttyS1";
        QTest::newRow("empty host") << ""
                                    << "COM3"
                                    << "velduo/_/COM3";
    }

    void topics()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, prefix);
        QCOMPARE(broker::defaultPrefix(host, port), prefix);
        QString why;
        QVERIFY(broker::checkPrefix(prefix, &why));
        // Stable for one prefix, different for another, within MQTT 3.1.1's 23 characters.
        QCOMPARE(broker::clientId(prefix), broker::clientId(prefix));
        QVERIFY(broker::clientId(prefix) != broker::clientId(prefix + "x"));
        QVERIFY(broker::clientId(prefix).size() <= 23);
        QVERIFY(!broker::checkPrefix(prefix + "/#", &why));
        QVERIFY(!broker::checkPrefix(QString(), &why));
    }

    void payloads_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("measure");
        QTest::addColumn<int>("error");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("unit");
        QTest::newRow("voltage") << 2 << 230 << 0 << QJsonValue(230) << "V";
        QTest::newRow("temperature in hundredths") << 1 << -1234 << 0 << QJsonValue(-12.34) << "°C";
        QTest::newRow("undetermined type") << 7 << 5 << 0 << QJsonValue(QJsonValue::Null) << "";
        QTest::newRow("no answer") << 2 << 0 << 1 << QJsonValue(QJsonValue::Undefined) << "";
    }

    void payloads()
    {
        QFETCH(int, type);
        QFETCH(int, measure);
        QFETCH(int, error);
        QFETCH(QJsonValue, value);
        QFETCH(QString, unit);
        Reading reading;
        reading.msecs =
            QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0, 5), Qt::UTC).toMSecsSinceEpoch();
        reading.addr = 12;
        reading.baudrate = 9600;
        reading.error = error;
        if (!error) {
            reading.sensorType = sensorTypeOf(quint16(type));
            reading.measure = qint16(measure);
            reading.adc = 777;
        }
        const QJsonObject object =
            QJsonDocument::fromJson(broker::readingPayload(reading, 42)).object();
        QCOMPARE(object.value("seq").toInt(), 42);
        QCOMPARE(object.value("address").toInt(), 12);
        QCOMPARE(object.value("speed").toInt(), 9600);
        QCOMPARE(object.value("readAt").toString(), QStringLiteral("2026-03-01T10:00:00.005Z"));
        QCOMPARE(object.value("error").toInt(), error);
        QCOMPARE(object.value("measure"), value);
        QCOMPARE(object.value("unit").toString(), unit);
        QCOMPARE(object.contains("text"), error != 0);
        QCOMPARE(object.contains("adc"), error == 0);

        // The state adds what the record knows: the name once its settings were read.
        DeviceVEL_DUO300 dev{};
        dev.addr = 12;
        dev.baudrate = 9600;
        dev.param.sensorType = quint16(type);
        dev.param.workTime = 3600;
        std::memcpy(dev.param.version, "VEL-1.0", 8);
        setNameText(dev.ust, QStringLiteral("Ввод 1"));
        dev.ust.threshold = 250;
        QVERIFY(!QJsonDocument::fromJson(broker::sensorPayload(dev, stateAfter(reading), 3))
                     .object()
                     .contains("name"));
        dev.ustRead = true;
        const QJsonObject state =
            QJsonDocument::fromJson(broker::sensorPayload(dev, stateAfter(reading), 3)).object();
        QCOMPARE(state.value("name").toString(), QStringLiteral("Ввод 1"));
        QCOMPARE(state.value("setpoint").toInt(), 250);
        QCOMPARE(state.value("workTime").toInt(), 3600);
        QCOMPARE(state.value("version").toString(), QStringLiteral("VEL-1.0"));
        QCOMPARE(state.value("dropped").toInt(), 3);
        QCOMPARE(state.value("measure"), value);
    }

    // What a subscriber reads back is what was published: a reading and a sensor's state, for
    // each kind of poll.
    void readBack_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("measure");
        QTest::addColumn<int>("error");
        QTest::newRow("voltage") << 2 << 10012 << 0;
        QTest::newRow("negative temperature") << 1 << -1234 << 0;
        QTest::newRow("undetermined type") << 7 << 0 << 0;
        QTest::newRow("no answer") << 0 << 0 << 6;
        QTest::newRow("a code without a text") << 0 << 0 << 14;
    }

    void readBack()
    {
        QFETCH(int, type);
        QFETCH(int, measure);
        QFETCH(int, error);
        Reading reading;
        reading.msecs =
            QDateTime(QDate(2026, 3, 1), QTime(10, 0, 0, 5), Qt::UTC).toMSecsSinceEpoch();
        reading.addr = 31;
        reading.baudrate = 115200;
        reading.error = error;
        if (!error) {
            reading.sensorType = sensorTypeOf(quint16(type));
            reading.measure = qint16(measure);
            reading.adc = 4095;
            reading.coil = 1;
        }
        broker::SensorReport report;
        QString why;
        QVERIFY2(broker::parseReadingPayload(broker::readingPayload(reading, 9007199254740991ull),
                                             &report, &why),
                 qPrintable(why));
        QCOMPARE(report.seq, 9007199254740991ull);
        const Reading& back = report.reading;
        QCOMPARE(back.msecs, reading.msecs);
        QCOMPARE(back.addr, reading.addr);
        QCOMPARE(back.baudrate, reading.baudrate);
        QCOMPARE(back.error, reading.error);
        QCOMPARE(back.sensorType, reading.sensorType);
        QCOMPARE(back.measure, reading.measure);
        QCOMPARE(back.adc, reading.adc);
        QCOMPARE(back.coil, reading.coil);
        QCOMPARE(report.text, !error ? QString()
                              : errorTextFor(error).isEmpty()
                                  ? QStringLiteral("Ошибка %1").arg(error)
                                  : errorTextFor(error));

        DeviceVEL_DUO300 dev{};
        dev.param.workTime = 86400;
        std::memcpy(dev.param.version, "VEL-1.0", 8);
        setNameText(dev.ust, QStringLiteral("Ввод 1"));
        dev.ust.threshold = -250;
        dev.ustRead = true;
        QVERIFY2(broker::parseSensorPayload(broker::sensorPayload(dev, stateAfter(reading), 7),
                                            &report, &why),
                 qPrintable(why));
        QCOMPARE(report.reading.measure, reading.measure);
        QCOMPARE(report.name.value_or(QString()), QStringLiteral("Ввод 1"));
        QCOMPARE(report.setpoint.value_or(0), -250);
        QCOMPARE(report.workTime.value_or(0), qint64(86400));
        QCOMPARE(report.version.value_or(QString()), QStringLiteral("VEL-1.0"));
        QCOMPARE(report.dropped, qint64(7));
        // A reading is no state, and a state no reading: each lacks the other's keys.
        QVERIFY(!broker::parseSensorPayload(broker::readingPayload(reading, 1), &report, &why));
        QVERIFY(!broker::parseReadingPayload(broker::sensorPayload(dev, stateAfter(reading), 0),
                                             &report, &why));
    }

    // A payload that a publisher of this version cannot have sent is refused whole, with the
    // key at fault.
    void refusedPayloads_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("isReading");
        const QJsonValue none(QJsonValue::Undefined);
        QTest::newRow("no version") << "v" << none << true;
        QTest::newRow("another version") << "v" << QJsonValue(2) << true;
        QTest::newRow("address 0") << "address" << QJsonValue(0) << true;
        QTest::newRow("address 248") << "address" << QJsonValue(248) << false;
        QTest::newRow("speed as text") << "speed" << QJsonValue("9600") << true;
        QTest::newRow("speed not listed") << "speed" << QJsonValue(4000) << false;
        QTest::newRow("time not ISO") << "readAt" << QJsonValue("01.03.2026 10:00") << true;
        QTest::newRow("negative error") << "error" << QJsonValue(-1) << true;
        QTest::newRow("fractional error") << "error" << QJsonValue(0.5) << true;
        QTest::newRow("volts beyond 16 bits") << "measure" << QJsonValue(40000) << true;
        QTest::newRow("fractional volts") << "measure" << QJsonValue(1.5) << false;
        QTest::newRow("no measure") << "measure" << none << true;
        QTest::newRow("adc negative") << "adc" << QJsonValue(-1) << true;
        QTest::newRow("coil beyond a byte") << "coil" << QJsonValue(256) << true;
        QTest::newRow("seq 0") << "seq" << QJsonValue(0) << true;
        QTest::newRow("seq beyond 2^53") << "seq" << QJsonValue(1e16) << true;
        QTest::newRow("name as number") << "name" << QJsonValue(5) << false;
        QTest::newRow("negative work time") << "workTime" << QJsonValue(-5) << false;
        QTest::newRow("no dropped count") << "dropped" << none << false;
    }

    void refusedPayloads()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(bool, isReading);
        Reading reading;
        reading.msecs = 1700000000000;
        reading.addr = 2;
        reading.baudrate = 9600;
        reading.sensorType = SensorType::Voltage;
        reading.measure = 230;
        DeviceVEL_DUO300 dev{};
        dev.ustRead = true;
        QJsonObject object =
            QJsonDocument::fromJson(isReading ? broker::readingPayload(reading, 5)
                                              : broker::sensorPayload(dev, stateAfter(reading), 0))
                .object();
        broker::SensorReport report;
        QString why;
        const auto parse = [&](const QJsonObject& o) {
            const QByteArray payload = QJsonDocument(o).toJson(QJsonDocument::Compact);
            return isReading ? broker::parseReadingPayload(payload, &report, &why)
                             : broker::parseSensorPayload(payload, &report, &why);
        };
        QVERIFY2(parse(object), qPrintable(why));
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        QVERIFY(!parse(object));
        QVERIFY2(why.contains(key), qPrintable(why));
        QVERIFY(!broker::parseReadingPayload("{\"v\":1", &report, &why));
        QVERIFY(!broker::parseSensorPayload("[1]", &report, &why));
    }

    // Nothing nested is read, even under a key that repeats (where Qt's parser would lose
    // memory); brackets inside a text are text.
    void nestedPayloadsRefused()
    {
        Reading reading;
        reading.msecs = 1700000000000;
        reading.addr = 2;
        reading.baudrate = 9600;
        reading.error = 6;
        DeviceVEL_DUO300 dev{};
        dev.ustRead = true;
        setNameText(dev.ust, QStringLiteral("{[\"\\"));
        broker::SensorReport report;
        QString why;
        const QByteArray state = broker::sensorPayload(dev, stateAfter(reading), 0);
        QVERIFY2(broker::parseSensorPayload(state, &report, &why), qPrintable(why));
        QCOMPARE(report.name.value_or(QString()), QStringLiteral("{[\"\\"));
        QByteArray nested = broker::readingPayload(reading, 1);
        nested.insert(1, "\"address\":{\"v\":1},");
        QVERIFY(!broker::parseReadingPayload(nested, &report, &why));
        QVERIFY2(why.contains(QStringLiteral("вложенные")), qPrintable(why));
        QVERIFY(
            !broker::parseSensorPayload(QByteArray(state).insert(1, "\"x\":[],"), &report, &why));
    }

    // Which line and which of its topics a topic is: the inverse of the topics published.
    void topicsReadBack_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<int>("kind"); // -1: not a line's topic
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("address");
        QTest::newRow("status") << "velduo/h/ttyUSB0/status" << int(broker::Topic::Status)
                                << "velduo/h/ttyUSB0" << 0;
        QTest::newRow("line") << "a/line" << int(broker::Topic::Line) << "a" << 0;
        QTest::newRow("sensor") << "a/b/sensor/31" << int(broker::Topic::Sensor) << "a/b" << 31;
        QTest::newRow("reading") << "a/reading/247" << int(broker::Topic::Reading) << "a" << 247;
        QTest::newRow("a prefix ending in sensor")
            << "x/sensor/status" << int(broker::Topic::Status) << "x/sensor" << 0;
        QTest::newRow("no prefix") << "status" << -1 << "" << 0;
        QTest::newRow("empty prefix") << "/sensor/3" << -1 << "" << 0;
        QTest::newRow("address 0") << "a/sensor/0" << -1 << "" << 0;
        QTest::newRow("address 248") << "a/reading/248" << -1 << "" << 0;
        QTest::newRow("leading zero") << "a/sensor/07" << -1 << "" << 0;
        QTest::newRow("signed address") << "a/sensor/+7" << -1 << "" << 0;
        QTest::newRow("other leaf") << "a/b/c" << -1 << "" << 0;
        QTest::newRow("other kind") << "a/setting/3" << -1 << "" << 0;
    }

    void topicsReadBack()
    {
        QFETCH(QString, topic);
        QFETCH(int, kind);
        QFETCH(QString, prefix);
        QFETCH(int, address);
        broker::Topic parsed;
        QCOMPARE(broker::parseTopic(topic, &parsed), kind >= 0);
        if (kind < 0)
            return;
        QCOMPARE(int(parsed.kind), kind);
        QCOMPARE(parsed.prefix, prefix);
        QCOMPARE(parsed.address, address);
        const QString again = parsed.kind == broker::Topic::Status ? broker::statusTopic(prefix)
                              : parsed.kind == broker::Topic::Line ? broker::lineTopic(prefix)
                              : parsed.kind == broker::Topic::Sensor
                                  ? broker::sensorTopic(prefix, address)
                                  : broker::readingTopic(prefix, address);
        QCOMPARE(again, topic);
    }

    // Readings added while the broker cannot be reached wait; once the queue is full the
    // oldest go, and the rest arrive in order once it is there.
    void fullQueueDropsTheOldest()
    {
        QTemporaryDir folder;
        Broker broker(folder.path());
        QVERIFY2(broker.start(), broker.log.constData());
        Subscriber subscriber(broker.port, QStringLiteral("queue/#"));
        QTRY_VERIFY(subscriber.client.isConnected());

        MqttClient client;
        SitePublisher publisher(client, QStringLiteral("queue"), 5);
        QSignalSpy dropping(&publisher, &SitePublisher::dropping);
        DeviceVEL_DUO300 dev{};
        for (int i = 0; i < 8; ++i) {
            Reading reading;
            reading.addr = 1 + i % 2;
            reading.baudrate = 9600;
            reading.msecs = 1000 * i;
            publisher.add(reading, dev);
        }
        QCOMPARE(publisher.queued(), 5);
        QCOMPARE(publisher.dropped(), 3);
        QCOMPARE(dropping.count(), 1);
        MqttSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = broker.port;
        settings.clientId = broker::clientId(QStringLiteral("queue"));
        QString why;
        QVERIFY2(client.open(settings, &why), qPrintable(why));
        QTRY_COMPARE(publisher.queued(), 0);
        QTRY_COMPARE(subscriber.readings().size(), 5);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(subscriber.readings()[i].value("seq").toInt(), 4 + i);
        QTRY_COMPARE(subscriber.on("queue/sensor/2").size(), 1);
        QCOMPARE(QJsonDocument::fromJson(subscriber.on("queue/sensor/2").last().payload)
                     .object()
                     .value("dropped")
                     .toInt(),
                 3);
    }

    // A line of three sensors: the retained status, line file and sensor states, the readings
    // in order of their sequence, "offline" on a clean end, and the will after SIGKILL.
    void publishesTheLine()
    {
        QTemporaryDir folder;
        Broker broker(folder.path());
        QVERIFY2(broker.start(), broker.log.constData());
        Subscriber live(broker.port, QStringLiteral("site/a/#"));
        QTRY_VERIFY(live.client.isConnected());
        QProcess* velduo = startVelduo(this, {"watch", "1@9600", "2@9600", "3@38400", "--interval",
                                              "0.05", "--json", "--port", port(), "--mqtt",
                                              broker.url(), "--mqtt-topic", "site/a"});
        QTRY_VERIFY_WITH_TIMEOUT(live.readings().size() >= 9, 20000);
        qint64 last = 0;
        QVERIFY(inOrderWithoutGaps(live.readings(), &last));
        // Two rounds: each sensor twice, on its own topic.
        QMap<int, int> polls;
        for (int i = 0; i < 6; ++i)
            ++polls[live.readings()[i].value("address").toInt()];
        QCOMPARE(polls, (QMap<int, int>{{1, 2}, {2, 2}, {3, 2}}));
        for (const Message& message : live.messages)
            if (message.topic.startsWith(QLatin1String("site/a/reading/")))
                QCOMPARE(
                    message.topic.section('/', 3).toInt(),
                    QJsonDocument::fromJson(message.payload).object().value("address").toInt());
        for (const QJsonObject& reading : live.readings())
            QCOMPARE(reading.value("error").toInt(), 0);

        // A subscriber that comes later finds the retained state at once.
        Subscriber later(broker.port, QStringLiteral("site/a/#"));
        QTRY_VERIFY(!later.on("site/a/sensor/3").isEmpty());
        QTRY_VERIFY(!later.on("site/a/line").isEmpty());
        QCOMPARE(later.on("site/a/status").value(0).payload, QByteArray("online"));
        QVERIFY(later.on("site/a/status").value(0).retained);
        const QJsonObject line =
            QJsonDocument::fromJson(later.on("site/a/line").first().payload).object();
        QCOMPARE(line.value("format").toString(), QStringLiteral("velduo-line"));
        const QJsonArray sensors = line.value("sensors").toArray();
        QCOMPARE(sensors.size(), 3);
        QCOMPARE(sensors[2].toObject().value("speed").toInt(), 38400);
        QCOMPARE(sensors[0].toObject().value("name").toString(), nameText(bus.sensor(1).ust));
        const QJsonObject state =
            QJsonDocument::fromJson(later.on("site/a/sensor/2").first().payload).object();
        QCOMPARE(state.value("unit").toString(), QStringLiteral("°C"));
        QCOMPARE(state.value("address").toInt(), 2);
        QVERIFY(state.contains("workTime") && state.contains("version") && state.contains("name"));

        // A clean end.
        QCOMPARE(::kill(pid_t(velduo->processId()), SIGINT), 0);
        QVERIFY(velduo->waitForFinished(20000));
        QCOMPARE(velduo->exitCode(), 130);
        QTRY_COMPARE(live.on("site/a/status").last().payload, QByteArray("offline"));
        // Every reading printed was published, each once.
        const int printed =
            QString::fromUtf8(velduo->readAllStandardOutput()).count(QLatin1String("\"address\""));
        QTRY_VERIFY(inOrderWithoutGaps(live.readings(), &last) && last == printed);

        // Killed, it leaves its will.
        QProcess* killed = startVelduo(this, {"watch", "1@9600", "--port", port(), "--mqtt",
                                              broker.url(), "--mqtt-topic", "site/a"});
        QTRY_COMPARE_WITH_TIMEOUT(live.on("site/a/status").last().payload, QByteArray("online"),
                                  20000);
        QCOMPARE(::kill(pid_t(killed->processId()), SIGKILL), 0);
        QVERIFY(killed->waitForFinished(10000));
        QTRY_COMPARE_WITH_TIMEOUT(live.on("site/a/status").last().payload, QByteArray("offline"),
                                  10000);
    }

    // The broker stopped for 5 s mid-run and started again with its saved sessions: every
    // reading reaches a subscriber with a persistent session, in order.
    void nothingLostAcrossABrokerRestart()
    {
        QTemporaryDir folder;
        Broker broker(folder.path());
        QVERIFY2(broker.start(), broker.log.constData());
        auto subscriber = std::make_unique<Subscriber>(
            broker.port, QStringLiteral("site/b/reading/#"), QStringLiteral("restart-tester"));
        QTRY_VERIFY(subscriber->client.isConnected());
        QProcess* velduo =
            startVelduo(this, {"watch", "1@9600", "2@9600", "--interval", "0.1", "--json", "--port",
                               port(), "--mqtt", broker.url(), "--mqtt-topic", "site/b"});
        QTRY_VERIFY_WITH_TIMEOUT(subscriber->readings().size() >= 4, 20000);
        broker.stop();
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += QString::fromUtf8(velduo->readAllStandardError()), err.contains("недоступен")),
            10000);
        QTest::qWait(5000);
        QVERIFY2(broker.start(), broker.log.constData());
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += QString::fromUtf8(velduo->readAllStandardError()), err.count("доступен,") >= 2),
            40000);
        const int before = subscriber->readings().size();
        QTRY_VERIFY_WITH_TIMEOUT(subscriber->readings().size() >= before + 40, 40000);
        QCOMPARE(::kill(pid_t(velduo->processId()), SIGINT), 0);
        QVERIFY(velduo->waitForFinished(20000));
        QCOMPARE(velduo->exitCode(), 130);
        const int printed =
            QString::fromUtf8(velduo->readAllStandardOutput()).count(QLatin1String("\"address\""));
        qint64 last = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrderWithoutGaps(subscriber->readings(), &last) && last == printed, 20000);
        QVERIFY2(printed > 60, qPrintable(QString::number(printed)));
    }

    // What the command line cannot use is refused before the serial port sees a byte.
    void refusedBeforeThePort_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("malformed url") << QStringList{"--mqtt", "mqtt//host"} << 2 << "mqtt//host";
        QTest::newRow("missing ca file")
            << QStringList{"--mqtt", "mqtts://localhost", "--mqtt-cafile", "/nonexistent/ca.pem"}
            << 4 << "/nonexistent/ca.pem";
        QTest::newRow("ca file without tls")
            << QStringList{"--mqtt", "mqtt://localhost", "--mqtt-cafile", "/etc/hostname"} << 2
            << "mqtts";
        QTest::newRow("missing password file")
            << QStringList{"--mqtt", "mqtt://localhost",     "--mqtt-user",
                           "u",      "--mqtt-password-file", "/nonexistent/password"}
            << 4 << "/nonexistent/password";
        QTest::newRow("wildcard prefix")
            << QStringList{"--mqtt", "mqtt://localhost", "--mqtt-topic", "a/#"} << 2 << "a/#";
        QTest::newRow("user without a password")
            << QStringList{"--mqtt", "mqtt://localhost", "--mqtt-user", "line1"} << 2
            << "--mqtt-user line1: пароль не задан; дайте его первой строкой файла "
               "--mqtt-password-file ФАЙЛ или в переменной VELDUO_MQTT_PASSWORD";
        QTest::newRow("password in the url")
            << QStringList{"--json", "--mqtt", "mqtt://line7:S3cr3t@localhost"} << 2
            << "mqtt://line7:***@localhost";
    }

    void refusedBeforeThePort()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("VELDUO_MQTT_PASSWORD"));
        QProcess* velduo =
            startVelduo(this, QStringList{"watch", "1@9600", "--port", port()} + args, env);
        QVERIFY(velduo->waitForFinished(20000));
        QCOMPARE(velduo->exitCode(), code);
        const QString err = QString::fromUtf8(velduo->readAllStandardError());
        const QString out = QString::fromUtf8(velduo->readAllStandardOutput());
        QVERIFY2(err.contains(message), qPrintable(err));
        QVERIFY2(!(err + out).contains(QLatin1String("S3cr3t")), qPrintable(err + out));
        QVERIFY(bus.received().isEmpty());
    }

    // TLS with a CA of the test's own and a password file on the broker: the right
    // credentials connect; a wrong password is refused with its own code and says so; the
    // password shows in no output and no log.
    void tlsAndPassword_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("fromFile");
        QTest::addColumn<QString>("ca");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("password file")
            << "velduo-s3cret-42" << true << "ca.pem" << 130 << "доступен";
        QTest::newRow("password from the environment")
            << "velduo-s3cret-42" << false << "ca.pem" << 130 << "доступен";
        QTest::newRow("wrong password") << "wrong-s3cret-17" << false << "ca.pem" << 6
                                        << "брокер не принял пользователя «site» или его пароль";
    }

    void tlsAndPassword()
    {
        QFETCH(QString, password);
        QFETCH(bool, fromFile);
        QFETCH(QString, ca);
        QFETCH(int, code);
        QFETCH(QString, message);
        QTemporaryDir folder;
        const auto file = [&](const char* name) { return folder.filePath(QLatin1String(name)); };
        const auto run = [&](const QString& program, const QStringList& args) {
            QProcess process;
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(program, args);
            return process.waitForFinished(60000) && process.exitCode() == 0;
        };
        const QString subject = QStringLiteral("/CN=velduo test");
        QVERIFY(
            run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                            subject, "-keyout", file("ca.key"), "-out", file("ca.pem")}));
        QVERIFY(run("openssl",
                    {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                     subject, "-keyout", file("other-ca.key"), "-out", file("other-ca.pem")}));
        QVERIFY(run("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                                "-keyout", file("server.key"), "-out", file("server.csr")}));
        QVERIFY(writeFile(file("ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n"));
        QVERIFY(run("openssl", {"x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"),
                                "-CAkey", file("ca.key"), "-CAcreateserial", "-days", "1",
                                "-extfile", file("ext"), "-out", file("server.pem")}));
        QVERIFY(run("mosquitto_passwd", {"-b", "-c", file("passwd"), "site", "velduo-s3cret-42"}));
        Broker broker(folder.path());
        QVERIFY2(broker.start("cafile " + QFile::encodeName(file("ca.pem")) + "\ncertfile " +
                              QFile::encodeName(file("server.pem")) + "\nkeyfile " +
                              QFile::encodeName(file("server.key")) + "\npassword_file " +
                              QFile::encodeName(file("passwd")) + "\nallow_anonymous false\n"),
                 broker.log.constData());

        QStringList args{"watch",         "1@9600",
                         "--port",        port(),
                         "--log",         file("velduo.log"),
                         "--mqtt",        QStringLiteral("mqtts://localhost:%1").arg(broker.port),
                         "--mqtt-cafile", file(qPrintable(ca)),
                         "--mqtt-user",   "site"};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (fromFile) {
            QVERIFY(writeFile(file("password"), password.toUtf8() + "\n"));
            args << "--mqtt-password-file" << file("password");
        } else {
            env.insert(QStringLiteral("VELDUO_MQTT_PASSWORD"), password);
        }
        QProcess* velduo = startVelduo(this, args, env);
        QString err;
        // Connected, it runs until interrupted; refused, it ends by itself.
        if (code == 130) {
            QTRY_VERIFY_WITH_TIMEOUT(
                (err += QString::fromUtf8(velduo->readAllStandardError()), err.contains(message)),
                20000);
            ::kill(pid_t(velduo->processId()), SIGINT);
        }
        QVERIFY(velduo->waitForFinished(20000));
        err += QString::fromUtf8(velduo->readAllStandardError());
        QVERIFY2(err.contains(message), qPrintable(err));
        QCOMPARE(velduo->exitCode(), code);
        QFile log(file("velduo.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString everything = err + QString::fromUtf8(velduo->readAllStandardOutput()) +
                                   QString::fromUtf8(log.readAll());
        QVERIFY(!everything.contains(password));
    }

    // The broker's certificate checked against the given CA or the system's, and its name
    // against the host named, whichever is trusted; each refusal says what is wrong.
    void tls_data()
    {
        QTest::addColumn<QString>("cert");  // the broker's
        QTest::addColumn<bool>("required"); // the broker requires a client certificate
        QTest::addColumn<QString>("trust"); // ca, other-ca, system, system without the CA
        QTest::addColumn<bool>("clientCert");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("words");
        QTest::newRow("own CA") << "server" << false << "ca" << false << 130 << "доступен";
        QTest::newRow("system store")
            << "server" << false << "system" << false << 130 << "доступен";
        QTest::newRow("system store without the CA")
            << "server" << false << "untrusted" << false << 6
            << "сертификат брокера не подписан ни одним из CA, которым доверяет система";
        QTest::newRow("another CA") << "server" << false << "other-ca" << false << 6
                                    << "сертификат брокера не подписан указанным CA";
        QTest::newRow("name mismatch, own CA") << "wrongname" << false << "ca" << false << 6
                                               << "имени «localhost» нет в сертификате брокера";
        QTest::newRow("name mismatch, system store")
            << "wrongname" << false << "system" << false << 6
            << "имени «localhost» нет в сертификате брокера";
        QTest::newRow("expired") << "expired" << false << "ca" << false << 6
                                 << "срок действия сертификата брокера истёк";
        QTest::newRow("client certificate missing")
            << "server" << true << "ca" << false << 6 << "брокер требует сертификат клиента";
        QTest::newRow("client certificate given")
            << "server" << true << "ca" << true << 130 << "доступен";
    }

    void tls()
    {
        QFETCH(QString, cert);
        QFETCH(bool, required);
        QFETCH(QString, trust);
        QFETCH(bool, clientCert);
        QFETCH(int, code);
        QFETCH(QString, words);
        QVERIFY(pki.make());
        QTemporaryDir folder;
        Broker broker(folder.path());
        QVERIFY2(broker.start(pki.listener(qPrintable(cert), required)), broker.log.constData());
        QStringList args{"watch",  "1@9600",
                         "--port", port(),
                         "--mqtt", QStringLiteral("mqtts://localhost:%1").arg(broker.port)};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (trust == QLatin1String("system") || trust == QLatin1String("untrusted"))
            env.insert(
                QStringLiteral("SSL_CERT_DIR"),
                pki.dir.filePath(trust == QLatin1String("system") ? "trusted" : "untrusted"));
        else
            args << "--mqtt-cafile" << pki.file(qPrintable(trust), ".pem");
        if (clientCert)
            args << "--mqtt-cert" << pki.file("client", ".pem") << "--mqtt-key"
                 << pki.file("client", ".key");
        QProcess* velduo = startVelduo(this, args, env);
        QString err;
        const int exitCode = toldThenInterrupted(velduo, words, &err, 30000, code);
        QVERIFY2(err.contains(words), qPrintable(err));
        QCOMPARE(exitCode, code);
    }

    // A TLS broker that restarts ends its connections abruptly: a loss, waited for, not a port
    // of the other protocol.
    void tlsBrokerRestartIsALoss()
    {
        QVERIFY(pki.make());
        QTemporaryDir folder;
        Broker broker(folder.path());
        QVERIFY2(broker.start(pki.listener("server", false)), broker.log.constData());
        QProcess* velduo =
            startVelduo(this, {"watch", "1@9600", "--port", port(), "--mqtt",
                               QStringLiteral("mqtts://localhost:%1").arg(broker.port),
                               "--mqtt-cafile", pki.file("ca", ".pem")});
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += QString::fromUtf8(velduo->readAllStandardError()), err.contains("доступен,")),
            20000);
        broker.stop();
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += QString::fromUtf8(velduo->readAllStandardError()), err.contains("недоступен")),
            20000);
        QVERIFY2(
            err.contains(
                QStringLiteral("соединение с брокером localhost:%1 потеряно").arg(broker.port)),
            qPrintable(err));
        QVERIFY2(broker.start(pki.listener("server", false)), broker.log.constData());
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromUtf8(velduo->readAllStandardError()),
                                  err.count(QStringLiteral("доступен,")) >= 2),
                                 40000);
        ::kill(pid_t(velduo->processId()), SIGINT);
        QVERIFY(finishes(velduo, &err, 20000));
        QCOMPARE(velduo->exitCode(), 130);
        QVERIFY2(!err.contains(QStringLiteral("без TLS")), qPrintable(err));
    }

    // Faults of the connection itself: a port of the other protocol, a listener that resets or
    // closes the handshake, one that never answers, nobody listening, a name that is not
    // found, a broker that wants a user. Refused or tried again, each is told by what it is,
    // and none crashes, however often it happens.
    void connectionFaults_data()
    {
        QTest::addColumn<QString>("listener");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("words");
        QTest::addColumn<int>("runs");
        QTest::newRow("mqtts to a plain broker")
            << "plain"
            << "mqtts" << 6 << "возможно, это порт без TLS (тогда mqtt://)" << 3;
        QTest::newRow("mqtts to a listener that resets")
            << "resets"
            << "mqtts" << 6 << "возможно, это порт без TLS (тогда mqtt://)" << 3;
        QTest::newRow("mqtts to a listener that closes")
            << "closes"
            << "mqtts" << 6 << "возможно, это порт без TLS (тогда mqtt://)" << 1;
        QTest::newRow("mqtt to a TLS broker")
            << "tls"
            << "mqtt" << 6
            << "закрыл соединение, не ответив на подключение: возможно, это порт TLS (тогда "
               "mqtts://)"
            << 1;
        QTest::newRow("a listener that never answers")
            << "silent"
            << "mqtt" << 130 << "принимает соединение, но не отвечает на подключение" << 1;
        QTest::newRow("nobody listening") << "none"
                                          << "mqtt" << 130
                                          << "не принимает соединений: брокер не запущен или "
                                             "порт не тот"
                                          << 1;
        QTest::newRow("name not found")
            << "unknown host"
            << "mqtt" << 130 << "адрес брокера «nothing.invalid» не найден" << 1;
        QTest::newRow("broker that wants a user")
            << "password"
            << "mqtt" << 6 << "брокер не пускает без имени пользователя и пароля" << 1;
    }

    void connectionFaults()
    {
        QFETCH(QString, listener);
        QFETCH(QString, scheme);
        QFETCH(int, code);
        QFETCH(QString, words);
        QFETCH(int, runs);
        QVERIFY(pki.make());
        QTemporaryDir folder;
        Broker broker(folder.path());
        std::unique_ptr<OddListener> odd;
        QString host = QStringLiteral("localhost");
        int brokerPort = 0;
        if (listener == QLatin1String("plain")) {
            QVERIFY2(broker.start(), broker.log.constData());
        } else if (listener == QLatin1String("tls")) {
            QVERIFY2(broker.start(pki.listener("server", false)), broker.log.constData());
        } else if (listener == QLatin1String("password")) {
            QVERIFY(runTool("mosquitto_passwd",
                            {"-b", "-c", folder.filePath("passwd"), "site", "s3cret"}));
            QVERIFY2(broker.start("password_file " + QFile::encodeName(folder.filePath("passwd")) +
                                  "\nallow_anonymous false\n"),
                     broker.log.constData());
        } else if (listener == QLatin1String("none")) {
            brokerPort = freePort();
        } else if (listener == QLatin1String("unknown host")) {
            host = QStringLiteral("nothing.invalid");
            brokerPort = 1883;
        } else {
            odd = std::make_unique<OddListener>(
                listener == QLatin1String("resets")   ? OddListener::Resets
                : listener == QLatin1String("closes") ? OddListener::Closes
                                                      : OddListener::Silent);
            QVERIFY(odd->listen());
            brokerPort = odd->port();
        }
        if (!brokerPort)
            brokerPort = broker.port;
        for (int run = 0; run < runs; ++run) {
            QStringList args{
                "watch", "1@9600", "--port",
                port(),  "--mqtt", QStringLiteral("%1://%2:%3").arg(scheme, host).arg(brokerPort)};
            if (scheme == QLatin1String("mqtts"))
                args << "--mqtt-cafile" << pki.file("ca", ".pem");
            QProcess* velduo = startVelduo(this, args);
            QString err;
            const int exitCode = toldThenInterrupted(velduo, words, &err, 40000, code);
            QVERIFY2(err.contains(words), qPrintable(err));
            QCOMPARE(exitCode, code);
            delete velduo;
        }
    }

    // A publisher that hangs is offline on the broker within 15 s: its keepalive runs out.
    void hungPublisherGoesOffline()
    {
        QTemporaryDir folder;
        Broker broker(folder.path());
        QVERIFY2(broker.start(), broker.log.constData());
        Subscriber live(broker.port, QStringLiteral("site/k/#"));
        QTRY_VERIFY(live.client.isConnected());
        QProcess* velduo = startVelduo(this, {"watch", "1@9600", "--port", port(), "--mqtt",
                                              broker.url(), "--mqtt-topic", "site/k"});
        QTRY_COMPARE_WITH_TIMEOUT(live.on("site/k/status").value(0).payload, QByteArray("online"),
                                  20000);
        QCOMPARE(::kill(pid_t(velduo->processId()), SIGSTOP), 0);
        QElapsedTimer hung;
        hung.start();
        QTRY_COMPARE_WITH_TIMEOUT(live.on("site/k/status").last().payload, QByteArray("offline"),
                                  20000);
        QVERIFY2(hung.elapsed() < 15000, qPrintable(QString::number(hung.elapsed())));
        ::kill(pid_t(velduo->processId()), SIGKILL);
        QVERIFY(velduo->waitForFinished(10000));
    }

    // Another client under the line's client id takes its session over again and again: the
    // publisher says so (and with -v names its id at start), and so does the intruder.
    void sessionTakenOverIsTold()
    {
        QTemporaryDir folder;
        Broker broker(folder.path());
        QVERIFY2(broker.start(), broker.log.constData());
        const QString id = broker::clientId(QStringLiteral("site/t"));
        Subscriber live(broker.port, QStringLiteral("site/t/state"));
        QTRY_VERIFY(live.client.isConnected());
        QProcess* velduo = startVelduo(this, {"watch", "1@9600", "--port", port(), "--mqtt",
                                              broker.url(), "--mqtt-topic", "site/t", "-v"});
        QString err;
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += QString::fromUtf8(velduo->readAllStandardError()), err.contains("доступен")),
            20000);
        QVERIFY2(err.contains(QStringLiteral("клиент MQTT %1").arg(id)), qPrintable(err));
        MqttClient intruder;
        QSignalSpy intruderTold(&intruder, &MqttClient::sessionTakenOver);
        MqttSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = broker.port;
        settings.clientId = id;
        QString why;
        QVERIFY2(intruder.open(settings, &why), qPrintable(why));
        // Each pushes the other out as it connects again.
        QTRY_VERIFY_WITH_TIMEOUT(!intruderTold.isEmpty(), 60000);
        // The line's retained state says it too, whenever the publisher holds the session.
        const auto stateTold = [&live] {
            for (const Message& message : live.on(QStringLiteral("site/t/state")))
                if (QJsonDocument::fromJson(message.payload).object().value("state") ==
                    QLatin1String("session-taken"))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(stateTold(), 60000);
        const QString words = QStringLiteral("с тем же идентификатором «%1»").arg(id);
        QCOMPARE(toldThenInterrupted(velduo, words, &err, 60000), 130);
        QVERIFY2(err.contains(words), qPrintable(err.right(2000)));
    }
};

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
